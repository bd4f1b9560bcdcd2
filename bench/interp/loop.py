# Benchmark: the sum of 1 to 5,000,000 in a local.
def main():
    i, s = 1, 0
    while i <= 5000000:
        s += i
        i += 1
    print("check", s)

main()
