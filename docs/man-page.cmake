# cmake -DPANDOC=... -DSOURCE=page.md -DPAGE=name.N -DTITLE=NAME -DSECTION=N -DVERSION=...
#       -DDATE=YYYY-MM-DD -P man-page.cmake
# Makes one man page from its Markdown with pandoc, then mends what man(7) readers such as mandoc
# and groff object to in pandoc 2's output: the fonts C and V, which man(7) has no names for (CR
# is its constant-width font), the paragraph macro pandoc writes right after every heading, and
# tables that fill 70 columns with their text alone, so that with the space between columns
# they are wider than an 80-column terminal's text: they get nine tenths of that.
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
string(REGEX MATCHALL "lw\\([0-9]+\\.[0-9]n\\)" widths "${page}")
list(REMOVE_DUPLICATES widths)
foreach(width IN LISTS widths)
  string(REGEX REPLACE "lw\\(([0-9]+)\\.([0-9])n\\)" "\\1\\2" tenths "${width}")
  math(EXPR tenths "${tenths} * 9 / 10")
  math(EXPR whole "${tenths} / 10")
  math(EXPR tenth "${tenths} % 10")
  string(REPLACE "${width}" "lW(${whole}.${tenth}n)" page "${page}")  # not scaled twice
endforeach()
string(REPLACE "lW(" "lw(" page "${page}")
file(WRITE ${PAGE} "${page}")
