-- Benchmark: 2,000,000 calls of an inherited method returning a property plus 1.
local base = {}
base.__index = base
function base:get()
    return self.val + 1
end
local thing = setmetatable({val = 41}, base)
local s = 0
for i = 1, 2000000 do
    s = s + thing:get()
end
print("check " .. s)
