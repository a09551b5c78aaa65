local n = 0
for _ = 1, 200 do for _ = 1, 200 do for _ = 1, 200 do n = n + 1 end end end
print(string.format("final %d", n))
