-- Benchmark: the sum of 1 to 5,000,000 in a local.
local s = 0
for i = 1, 5000000 do
    s = s + i
end
print("check " .. s)
