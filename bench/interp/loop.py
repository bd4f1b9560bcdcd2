# Benchmark: the sum of 1 to 5,000,000 in a local.
def main():
    s = 0
    for i in range(1, 5000001):
        s += i
    print("check", s)

main()
