n = 0
for _ in range(200):
    for _ in range(200):
        for _ in range(200):
            n += 1
print(f"final {n}")
