# Benchmark: 2,000,000 calls of an inherited method returning a property plus 1.
class Base:
    def get(self):
        return self.val + 1

class Thing(Base):
    def __init__(self):
        self.val = 41

def main():
    thing = Thing()
    s = 0
    for i in range(2000000):
        s += thing.get()
    print("check", s)

main()
