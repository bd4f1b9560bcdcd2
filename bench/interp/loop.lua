-- Benchmark: the sum of 1 to 5,000,000 in a local.
local i, s = 1, 0
while i <= 5000000 do
    s = s + i
    i = i + 1
end
print("check " .. s)
