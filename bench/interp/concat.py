# Benchmark: 20,000 one-character concatenations, a new string at 200 characters.
def main():
    s, restarts = "", 0
    for k in range(20000):
        s = s + "x"
        if len(s) >= 200:
            s = ""
            restarts += 1
    print("check", restarts * 1000 + len(s))

main()
