local b, c = 0, 0
for _ = 1, 10000000 do
  b = (b + 7) & 0xFFFF
  if b > 30000 then c = c + 1 else c = c - 1 end
end
print(string.format("final %d %d", b, c & 0xFFFFFFFF))
