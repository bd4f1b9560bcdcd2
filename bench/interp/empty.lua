-- Start-up alone, subtracted from the other runs.
print("check 0")
