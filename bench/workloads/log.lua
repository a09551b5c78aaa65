-- One unbuffered write per line, with the same time stamp and text as the log.
local out = io.open(arg[1], "w")
out:setvbuf("no")
local last
for i = 1, 200000 do
  last = string.format("%s:##[COMMENT] line %d.##\n", os.date("!%H:%M:%S"), i)
  out:write(last)
end
out:close()
print("final " .. last:match("line (%d+)"))
