-- Benchmark: 5,000 times, append 1 to 100 to an empty list and sum it by index.
local s = 0
for r = 1, 5000 do
    local l = {}
    for k = 1, 100 do
        l[#l + 1] = k
    end
    for k = 1, #l do
        s = s + l[k]
    end
end
print("check " .. s)
