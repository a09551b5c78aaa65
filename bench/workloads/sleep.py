import time
for _ in range(200):
    time.sleep(0.005)
print("final 201")
