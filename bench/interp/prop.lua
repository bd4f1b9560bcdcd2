-- Benchmark: 2,000,000 property assignments and reads.
local thing = {count = 0}
local s = 0
for i = 1, 2000000 do
    thing.count = i
    s = s + thing.count
end
print("check " .. s)
