# Benchmark: 5,000 times, append 1 to 100 to an empty list and sum it by index.
def main():
    s = 0
    for r in range(5000):
        l = []
        for k in range(1, 101):
            l.append(k)
        for k in range(100):
            s += l[k]
    print("check", s)

main()
