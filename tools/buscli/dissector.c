/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* dissector: the Wireshark/tshark dissector of the bus, with a field per
 * described field of every description buscli reads. The build writes it
 * from the descriptions it installs, so that the capture shows what the
 * CLI shows: the "busline.fields" text of a message is the one that
 * listen and monitor print between braces, by the same rules (enumeration
 * names, decimals and units, error names). */
#include <inttypes.h>
#include <string.h>

#include "buscli.h"
#include "services.h"

static const char g_head[] =
    /* Split so that this file's own licence scan does not take them for its. */
    "-- SPDX-"
    "FileCopyrightText: Camera platform authors\n"
    "-- SPDX-"
    "License-Identifier: MIT\n"
    "-- Wireshark/tshark dissector for the camera's message bus on netlink\n"
    "-- protocol 30, as `buscli monitor --pcap` and nlmon captures carry it:\n"
    "--   tshark -X lua_script:busline.lua -r bus.pcap\n"
    "-- Written by `buscli dissector` from the service descriptions; do not edit.\n"
    "-- The bus counts only the bus message in nlmsg_len (not the 16 header\n"
    "-- bytes, unlike plain netlink), which the netlink dissector cannot follow:\n"
    "-- so this one takes every netlink capture frame, dissects family 30 itself\n"
    "-- and hands the other families to the netlink dissector.\n"
    "local busline = Proto(\"busline\", \"Camera message bus\")\n"
    "\n"
    "local mid_names = {\n"
    "    [1] = \"advertisement\", [2] = \"deletion notice\", [3] = \"probe\", [34] = \"log record\",\n"
    "}\n"
    "\n"
    "local f = busline.fields\n"
    "f.nl_len = ProtoField.uint32(\"busline.nl_len\", \"Message length (nlmsg_len)\")\n"
    "f.nl_pid = ProtoField.uint32(\"busline.nl_pid\", \"Sender id (nlmsg_pid)\")\n"
    "f.magic = ProtoField.uint32(\"busline.magic\", \"Magic\", base.HEX)\n"
    "f.version = ProtoField.uint16(\"busline.version\", \"Version\")\n"
    "f.src = ProtoField.uint32(\"busline.src\", \"Sender id\")\n"
    "f.dst = ProtoField.uint32(\"busline.dst\", \"Addressee id\")\n"
    "f.mid = ProtoField.uint16(\"busline.mid\", \"Mid\", base.DEC, mid_names)\n"
    "f.len = ProtoField.uint16(\"busline.len\", \"Payload length\")\n"
    "f.payload = ProtoField.bytes(\"busline.payload\", \"Payload\")\n"
    "f.mids = ProtoField.uint32(\"busline.advertised\", \"Advertised mid\")\n"
    "f.log_level = ProtoField.uint32(\"busline.log.level\", \"Log level\")\n"
    "f.log_line = ProtoField.uint32(\"busline.log.line\", \"Log line\")\n"
    "f.log_time = ProtoField.absolute_time(\"busline.log.time\", \"Log time\")\n"
    "f.log_func = ProtoField.stringz(\"busline.log.func\", \"Log function\")\n"
    "f.log_text = ProtoField.stringz(\"busline.log.text\", \"Log text\")\n"
    "f.crc = ProtoField.uint32(\"busline.crc\", \"CRC\", base.HEX)\n"
    "f.message = ProtoField.string(\"busline.message\", \"Described message\")\n"
    "f.service = ProtoField.string(\"busline.service\", \"Described service\")\n"
    "f.fields = ProtoField.string(\"busline.fields\", \"Fields\")\n"
    "\n";

/* The described messages: one table per message, its fields with their
 * layout and presentation, each with the ProtoField that shows it. */
static void emit_struct(FILE *out, const svc_struct *s, const char *abbrev, int depth);

static void emit_field(FILE *out, const svc_field *fl, const char *abbrev, int depth)
{
    static const char *const proto_types[] = {"uint8", "uint16", "uint32", "uint64",  "int8",
                                              "int16", "int32",  "int64",  "stringz", "none"};
    char path[SVC_NAME_MAX * (SVC_DEPTH_MAX + 3) + 16];
    size_t i;

    (void)snprintf(path, sizeof path, "%s.%s", abbrev, fl->name);
    fprintf(out,
            "%*s{name = \"%s\", off = %u, size = %u, count = %u, array = %s, kind = \"%s\", unit = \"%s\", "
            "decimals = %u, error = %s,\n",
            depth * 4, "", fl->name, fl->offset, fl->elem_size, fl->count, fl->is_array ? "true" : "false",
            fl->kind == SVC_STRUCT   ? "struct"
            : fl->kind == SVC_STRING ? "string"
            : fl->kind >= SVC_I8     ? "i"
                                     : "u",
            fl->unit, fl->decimals, fl->is_error ? "true" : "false");
    fprintf(out, "%*s field = ProtoField.%s(\"%s\", \"%s\"),\n", depth * 4, "", proto_types[fl->kind], path, fl->name);
    if (fl->value_count > 0) {
        fprintf(out, "%*s values = {", depth * 4, "");
        for (i = 0; i < fl->value_count; i++)
            fprintf(out, "[%" PRId64 "] = \"%s\", ", fl->values[i].value, fl->values[i].name);
        fputs("},\n", out);
    }
    if (fl->kind == SVC_STRUCT) {
        fprintf(out, "%*s members = {\n", depth * 4, "");
        emit_struct(out, &fl->members, path, depth + 1);
        fprintf(out, "%*s },\n", depth * 4, "");
    }
    fprintf(out, "%*s},\n", depth * 4, "");
}

static void emit_struct(FILE *out, const svc_struct *s, const char *abbrev, int depth)
{
    size_t i;

    for (i = 0; i < s->count; i++) {
        if (s->fields[i].kind != SVC_PAD)
            emit_field(out, &s->fields[i], abbrev, depth);
    }
}

static void emit_messages(FILE *out, const svc_service *all, size_t n)
{
    size_t i, j;

    /* File names only: the dissector is the same wherever it was built. */
    fputs("-- Described messages, from:\n", out);
    for (i = 0; i < n; i++) {
        const char *slash = strrchr(all[i].path, '/');
        fprintf(out, "--   %s (%s)\n", all[i].name, slash ? slash + 1 : all[i].path);
    }
    fputs("local messages = {\n", out);
    for (i = 0; i < n; i++) {
        for (j = 0; j < all[i].message_count; j++) {
            const svc_message *m = &all[i].messages[j];
            char abbrev[2 * SVC_NAME_MAX + 16];
            (void)snprintf(abbrev, sizeof abbrev, "busline.%s.%s", all[i].name, m->name);
            fprintf(out, "    {service = \"%s\", id = %u, name = \"%s\", mid = %u, size = %u, fields = {\n",
                    all[i].name, all[i].id, m->name, m->mid, m->body.size);
            emit_struct(out, &m->body, abbrev, 2);
            fputs("    }},\n", out);
        }
    }
    fputs("}\n\n", out);
}

static void emit_errno_names(FILE *out)
{
    int e;

    fputs("local errno_names = {", out);
    for (e = 1; e < 4096; e++) {
        const char *name = errno_name(e);
        if (name != NULL)
            fprintf(out, "[%d] = \"%s\", ", e, name);
    }
    fputs("}\n\n", out);
}

/* The same rules as services_codec.c's text, line for line. */
static const char g_decoder[] =
    "local registered = 0\n"
    "local function register(fields)\n"
    "    for _, fl in ipairs(fields) do\n"
    "        registered = registered + 1\n"
    "        f[\"described\" .. registered] = fl.field\n"
    "        if fl.members then register(fl.members) end\n"
    "    end\n"
    "end\n"
    "local by_mid = {}\n"
    "for _, m in ipairs(messages) do\n"
    "    register(m.fields)\n"
    "    by_mid[m.mid] = by_mid[m.mid] or {}\n"
    "    table.insert(by_mid[m.mid], m)\n"
    "end\n"
    "\n"
    "-- The message of a mid between src and dst: the one of the service with\n"
    "-- either id, else of the first service with no id of its own.\n"
    "local function find_message(mid, src, dst)\n"
    "    local any\n"
    "    for _, m in ipairs(by_mid[mid] or {}) do\n"
    "        if m.id ~= 0 and (m.id == src or m.id == dst) then return m end\n"
    "        if any == nil and m.id == 0 then any = m end\n"
    "    end\n"
    "    return any\n"
    "end\n"
    "\n"
    "local function escape(s)\n"
    "    return (s:gsub(\"[%z\\1-\\31\\127\\\\]\", function(c)\n"
    "        if c == \"\\\\\" then return \"\\\\\\\\\" end\n"
    "        return string.format(\"\\\\x%02x\", c:byte())\n"
    "    end))\n"
    "end\n"
    "\n"
    "local function number_text(fl, v)\n"
    "    if fl.decimals == 0 then return tostring(v) end\n"
    "    local scale = 10 ^ fl.decimals\n"
    "    local magnitude = math.abs(v)\n"
    "    return string.format(\"%s%d.%0\" .. fl.decimals .. \"d\", v < 0 and \"-\" or \"\",\n"
    "        math.floor(magnitude / scale), magnitude % scale)\n"
    "end\n"
    "\n"
    "local function element(tree, fl, r)\n"
    "    if fl.kind == \"string\" then\n"
    "        tree:add(fl.field, r)\n"
    "        local s = r:stringz()\n"
    "        return '\"' .. escape(s) .. '\"'\n"
    "    end\n"
    "    local item = tree:add_le(fl.field, r)\n"
    "    local v\n"
    "    if fl.size == 8 then\n"
    "        v = fl.kind == \"i\" and r:le_int64() or r:le_uint64()\n"
    "        local text = tostring(v)\n"
    "        if fl.unit ~= \"\" then text = text .. \" \" .. fl.unit end\n"
    "        return text\n"
    "    end\n"
    "    v = fl.kind == \"i\" and r:le_int() or r:le_uint()\n"
    "    if fl.values and fl.values[v] then\n"
    "        item:append_text(\" (\" .. fl.values[v] .. \")\")\n"
    "        return fl.values[v]\n"
    "    end\n"
    "    local text = number_text(fl, v)\n"
    "    if fl.error and v ~= 0 then\n"
    "        if v < 0 and errno_names[-v] then text = text .. \" \" .. errno_names[-v] end\n"
    "    elseif fl.unit ~= \"\" then\n"
    "        text = text .. \" \" .. fl.unit\n"
    "    end\n"
    "    if text ~= tostring(v) then item:append_text(\" (\" .. text .. \")\") end\n"
    "    return text\n"
    "end\n"
    "\n"
    "local function add_fields(tree, buf, base, fields, prefix, parts)\n"
    "    for _, fl in ipairs(fields) do\n"
    "        for i = 0, fl.count - 1 do\n"
    "            local off = base + fl.off + i * fl.size\n"
    "            local r = buf(off, fl.size)\n"
    "            local name = prefix .. fl.name\n"
    "            if fl.array then name = name .. \"[\" .. i .. \"]\" end\n"
    "            if fl.kind == \"struct\" then\n"
    "                local sub = tree:add(fl.field, r)\n"
    "                if fl.array then sub:append_text(\" [\" .. i .. \"]\") end\n"
    "                add_fields(sub, buf, off, fl.members, name .. \".\", parts)\n"
    "            else\n"
    "                table.insert(parts, name .. \"=\" .. element(tree, fl, r))\n"
    "            end\n"
    "        end\n"
    "    end\n"
    "end\n"
    "\n"
    "local function described(tree, buf, m)\n"
    "    local parts = {}\n"
    "    tree:add(f.service, m.service)\n"
    "    tree:add(f.message, m.name)\n"
    "    add_fields(tree, buf, 0, m.fields, \"\", parts)\n"
    "    tree:add(f.fields, table.concat(parts, \" \"))\n"
    "end\n"
    "\n";

static const char g_tail[] = "local function payload_tree(tree, mid, buf, src, dst)\n"
                             "    if mid == 1 then\n"
                             "        for i = 0, buf:len() - 4, 4 do\n"
                             "            tree:add_le(f.mids, buf(i, 4))\n"
                             "        end\n"
                             "    elseif mid == 34 and buf:len() == 204 then\n"
                             "        tree:add_le(f.log_level, buf(0, 4))\n"
                             "        tree:add_le(f.log_line, buf(4, 4))\n"
                             "        tree:add(f.log_time, buf(8, 4), NSTime.new(buf(8, 4):le_uint(), 0))\n"
                             "        tree:add(f.log_func, buf(12, 32))\n"
                             "        tree:add(f.log_text, buf(44, 160))\n"
                             "    else\n"
                             "        local m = find_message(mid, src, dst)\n"
                             "        if m and m.size == buf:len() then\n"
                             "            described(tree, buf, m)\n"
                             "            return m.name\n"
                             "        end\n"
                             "    end\n"
                             "    return mid_names[mid]\n"
                             "end\n"
                             "\n"
                             "local netlink = Dissector.get(\"netlink\")\n"
                             "local cooked_len = 16 -- packet type, ARPHRD_NETLINK, address, family\n"
                             "\n"
                             "local function dissect_bus(tvb, pinfo, root)\n"
                             "    if tvb:len() < 16 + 20 then\n"
                             "        return 0\n"
                             "    end\n"
                             "    pinfo.cols.protocol = \"BUSLINE\"\n"
                             "    local tree = root:add(busline, tvb())\n"
                             "    tree:add_le(f.nl_len, tvb(0, 4))\n"
                             "    tree:add_le(f.nl_pid, tvb(12, 4))\n"
                             "    local m = tvb(16)\n"
                             "    tree:add_le(f.magic, m(0, 4))\n"
                             "    tree:add_le(f.version, m(4, 2))\n"
                             "    tree:add_le(f.src, m(8, 4))\n"
                             "    tree:add_le(f.dst, m(12, 4))\n"
                             "    tree:add_le(f.mid, m(16, 2))\n"
                             "    tree:add_le(f.len, m(18, 2))\n"
                             "    local src = m(8, 4):le_uint()\n"
                             "    local dst = m(12, 4):le_uint()\n"
                             "    local mid = m(16, 2):le_uint()\n"
                             "    local len = m(18, 2):le_uint()\n"
                             "    local have = math.min(len, m:len() - 20)\n"
                             "    local name = mid_names[mid]\n"
                             "    if have > 0 then\n"
                             "        local p = tree:add(f.payload, m(20, have))\n"
                             "        name = payload_tree(p, mid, m(20, have):tvb(), src, dst)\n"
                             "    end\n"
                             "    if m:len() >= 24 + len then\n"
                             "        tree:add_le(f.crc, m(20 + len, 4))\n"
                             "    end\n"
                             "    pinfo.cols.info = string.format(\"%u -> %u mid %u%s len %u\", src, dst, mid,\n"
                             "        name and (\" (\" .. name .. \")\") or \"\", len)\n"
                             "    return tvb:len()\n"
                             "end\n"
                             "\n"
                             "function busline.dissector(frame, pinfo, root)\n"
                             "    if frame:len() < cooked_len or frame(14, 2):uint() ~= 30 then\n"
                             "        return netlink:call(frame, pinfo, root)\n"
                             "    end\n"
                             "    return dissect_bus(frame(cooked_len):tvb(), pinfo, root) + cooked_len\n"
                             "end\n"
                             "\n"
                             "DissectorTable.get(\"wtap_encap\"):add(wtap_encaps.NETLINK, busline)\n";

int buscli_dissector(const buscli_options *opt, int argc, char **argv)
{
    const svc_service *all;
    size_t n;

    (void)opt;
    (void)argv;
    if (argc != 0) {
        fprintf(stderr, "buscli: dissector takes no arguments\n");
        return BUSCLI_USAGE;
    }
    n = services_all(&all);
    if (!services_available())
        fprintf(stderr, "buscli: built without json-c: the dissector knows no descriptions\n");
    fputs(g_head, buscli_data);
    emit_messages(buscli_data, all, n);
    emit_errno_names(buscli_data);
    fputs(g_decoder, buscli_data);
    fputs(g_tail, buscli_data);
    return BUSCLI_OK;
}
