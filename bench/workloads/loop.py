b = c = 0
for _ in range(10000000):
    b = (b + 7) & 0xFFFF
    if b > 30000:
        c += 1
    else:
        c -= 1
print(f"final {b} {c & 0xFFFFFFFF}")
