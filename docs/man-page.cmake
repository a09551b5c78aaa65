# cmake -DPANDOC=... -DSOURCE=page.md -DPAGE=name.N -DTITLE=NAME -DSECTION=N -DVERSION=...
#       -DDATE=YYYY-MM-DD -P man-page.cmake
# Makes one man page from its Markdown with pandoc, then mends what man(7) readers such as mandoc
# object to in pandoc 2's output: the fonts C and V, which man(7) has no names for (CR is its
# constant-width font), and the paragraph macro pandoc writes right after every heading.
execute_process(
  COMMAND ${PANDOC} --standalone --from markdown-smart --to man --metadata title=${TITLE}
          --metadata section=${SECTION} "--metadata=header:Kaprel Manual"
          "--metadata=footer:Kaprel ${VERSION}" --metadata date=${DATE} ${SOURCE}
  OUTPUT_VARIABLE page
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "pandoc could not convert ${SOURCE}")
endif()
string(REGEX REPLACE "\\\\f\\[[CV]\\]" "\\\\f[CR]" page "${page}")
string(REGEX REPLACE "(\n\\.S[HS] [^\n]*)\n\\.PP\n" "\\1\n" page "${page}")
file(WRITE ${PAGE} "${page}")
