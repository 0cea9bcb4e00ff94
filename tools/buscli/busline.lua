-- SPDX-FileCopyrightText: Camera platform authors
-- SPDX-License-Identifier: MIT
-- Wireshark/tshark dissector for the camera's message bus on netlink
-- protocol 30, as `buscli monitor --pcap` and nlmon captures carry it:
--   tshark -X lua_script:tools/buscli/busline.lua -r bus.pcap
-- The bus counts only the bus message in nlmsg_len (not the 16 header
-- bytes, unlike plain netlink), which the netlink dissector cannot follow:
-- so this one takes every netlink capture frame, dissects family 30 itself
-- and hands the other families to the netlink dissector.
local busline = Proto("busline", "Camera message bus")

local mid_names = {
    [1] = "advertisement", [2] = "deletion notice", [3] = "probe", [34] = "log record",
}

local f = busline.fields
f.nl_len = ProtoField.uint32("busline.nl_len", "Message length (nlmsg_len)")
f.nl_pid = ProtoField.uint32("busline.nl_pid", "Sender id (nlmsg_pid)")
f.magic = ProtoField.uint32("busline.magic", "Magic", base.HEX)
f.version = ProtoField.uint16("busline.version", "Version")
f.src = ProtoField.uint32("busline.src", "Sender id")
f.dst = ProtoField.uint32("busline.dst", "Addressee id")
f.mid = ProtoField.uint16("busline.mid", "Mid", base.DEC, mid_names)
f.len = ProtoField.uint16("busline.len", "Payload length")
f.payload = ProtoField.bytes("busline.payload", "Payload")
f.mids = ProtoField.uint32("busline.advertised", "Advertised mid")
f.log_level = ProtoField.uint32("busline.log.level", "Log level")
f.log_line = ProtoField.uint32("busline.log.line", "Log line")
f.log_time = ProtoField.absolute_time("busline.log.time", "Log time")
f.log_func = ProtoField.stringz("busline.log.func", "Log function")
f.log_text = ProtoField.stringz("busline.log.text", "Log text")
f.crc = ProtoField.uint32("busline.crc", "CRC", base.HEX)

local function payload_tree(tree, mid, buf)
    if mid == 1 then
        for i = 0, buf:len() - 4, 4 do
            tree:add_le(f.mids, buf(i, 4))
        end
    elseif mid == 34 and buf:len() == 204 then
        tree:add_le(f.log_level, buf(0, 4))
        tree:add_le(f.log_line, buf(4, 4))
        tree:add(f.log_time, buf(8, 4), NSTime.new(buf(8, 4):le_uint(), 0))
        tree:add(f.log_func, buf(12, 32))
        tree:add(f.log_text, buf(44, 160))
    end
end

local netlink = Dissector.get("netlink")
local cooked_len = 16 -- packet type, ARPHRD_NETLINK, address, family

local function dissect_bus(tvb, pinfo, root)
    if tvb:len() < 16 + 20 then
        return 0
    end
    pinfo.cols.protocol = "BUSLINE"
    local tree = root:add(busline, tvb())
    tree:add_le(f.nl_len, tvb(0, 4))
    tree:add_le(f.nl_pid, tvb(12, 4))
    local m = tvb(16)
    tree:add_le(f.magic, m(0, 4))
    tree:add_le(f.version, m(4, 2))
    tree:add_le(f.src, m(8, 4))
    tree:add_le(f.dst, m(12, 4))
    tree:add_le(f.mid, m(16, 2))
    tree:add_le(f.len, m(18, 2))
    local mid = m(16, 2):le_uint()
    local len = m(18, 2):le_uint()
    local have = math.min(len, m:len() - 20)
    if have > 0 then
        local p = tree:add(f.payload, m(20, have))
        payload_tree(p, mid, m(20, have):tvb())
    end
    if m:len() >= 24 + len then
        tree:add_le(f.crc, m(20 + len, 4))
    end
    pinfo.cols.info = string.format("%u -> %u mid %u%s len %u", m(8, 4):le_uint(), m(12, 4):le_uint(), mid,
        mid_names[mid] and (" (" .. mid_names[mid] .. ")") or "", len)
    return tvb:len()
end

function busline.dissector(frame, pinfo, root)
    if frame:len() < cooked_len or frame(14, 2):uint() ~= 30 then
        return netlink:call(frame, pinfo, root)
    end
    return dissect_bus(frame(cooked_len):tvb(), pinfo, root) + cooked_len
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.NETLINK, busline)
