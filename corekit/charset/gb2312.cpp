// GB2312 <-> UCS-2, and the two-stage GB2312 <-> UTF-8 converters built on
// them.
#include "corekit/charset/charset.h"
#include "corekit/charset/charset_internal.h"

using namespace corekit::charset_detail;

namespace {

// The two-stage converters go through a UCS-2 buffer of this size, so at
// most 127 characters pass.
constexpr int kStageBytes = 256;

int gb2312_output_room(int dst_size)
{
    return dst_size < kMaxGb2312Output ? dst_size : kMaxGb2312Output;
}

} // namespace

extern "C" int16_t charsetGB2312ToUCS2String(unsigned char *dst, int dst_size, const char *src, int src_len)
{
    if (dst == nullptr || src == nullptr || src_len <= 0 || dst_size <= 1)
        return 0;
    const int room = gb2312_output_room(dst_size);
    const uint8_t *in = reinterpret_cast<const uint8_t *>(src);
    int out = 0;
    int pos = 0;
    while (pos < src_len && out + 4 <= room) {  // this unit and the terminator
        const uint8_t lead = in[pos];
        if (lead < 0x80) {
            store_unit(dst + out, lead);
            out += 2;
            pos += 1;
            continue;
        }
        if (pos + 1 == src_len)
            break;  // a lead byte without its trail byte
        const uint16_t unit = gb2312_to_unit(lead, in[pos + 1]);
        store_unit(dst + out, unit);
        out += 2;
        // Only an assigned code takes its trail byte along; otherwise the
        // next byte is looked at afresh.
        pos += unit == kReplacement ? 1 : 2;
    }
    store_unit(dst + out, 0);
    return static_cast<int16_t>(out + 2);
}

extern "C" int16_t charsetUCS2ToGB2312String(char *dst, int dst_size, const unsigned char *src)
{
    if (dst == nullptr || src == nullptr || dst_size <= 1)
        return 0;
    const int room = gb2312_output_room(dst_size);
    unsigned char *out = reinterpret_cast<unsigned char *>(dst);
    int pos = 0;
    for (const unsigned char *p = src; pos < room - 1; p += 2) {
        const uint16_t unit = load_unit(p);
        if (unit == 0)
            break;
        if (unit < 0x80) {
            out[pos++] = static_cast<unsigned char>(unit);
            continue;
        }
        if (pos + 2 >= room)
            break;  // the zero byte would not fit behind it
        const uint16_t code = unit_to_gb2312(unit);
        out[pos] = code != 0 ? static_cast<unsigned char>(code >> 8) : 0xFF;
        out[pos + 1] = code != 0 ? static_cast<unsigned char>(code & 0xFF) : 0xFF;
        pos += 2;
    }
    out[pos] = 0;
    return static_cast<int16_t>(pos + 1);
}

extern "C" int16_t charsetUTF8ToGB2312String(char *dst, int dst_size, const char *src, int src_len)
{
    unsigned char ucs2[kStageBytes] = {};
    if (static_cast<int16_t>(charsetUTF8ToUCS2String(ucs2, kStageBytes, src, src_len)) <= 0)
        return 0;
    return charsetUCS2ToGB2312String(dst, dst_size, ucs2);
}

extern "C" int charsetGB2312ToUTF8String(char *dst, int dst_size, const char *src, int src_len)
{
    unsigned char ucs2[kStageBytes] = {};
    const int16_t staged = charsetGB2312ToUCS2String(ucs2, kStageBytes, src, src_len);
    if (staged <= 0)
        return 0;
    return charsetUCS2ToUTF8String(dst, dst_size, ucs2, staged);
}
