-- Benchmark: 20,000 one-character concatenations, a new string at 200 characters.
local s, restarts = "", 0
for k = 1, 20000 do
    s = s .. "x"
    if #s >= 200 then
        s = ""
        restarts = restarts + 1
    end
end
print("check " .. (restarts * 1000 + #s))
