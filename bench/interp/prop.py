# Benchmark: 2,000,000 property assignments and reads.
class Thing:
    pass

def main():
    thing = Thing()
    thing.count = 0
    s = 0
    for i in range(1, 2000001):
        thing.count = i
        s += thing.count
    print("check", s)

main()
