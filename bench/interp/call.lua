-- Benchmark: 2,000,000 calls of a method that the object inherits from its
-- class's superclass and that returns a property plus 1.
local Base = {}
Base.__index = Base
function Base:get()
    return self.val + 1
end
local Thing = setmetatable({}, Base)
Thing.__index = Thing
local thing = setmetatable({val = 41}, Thing)
local s = 0
for i = 1, 2000000 do
    s = s + thing:get()
end
print("check " .. s)
