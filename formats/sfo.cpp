/*
 * Reads and writes PARAM.SFO, which is laid out as a header, an index of fixed-size entries, a
 * table of zero-terminated keys and a table of values. parse_sfo checks every index entry against
 * the file size before it touches the key or value, and empties the map on failure. build_sfo
 * works in two passes over the sorted entries: the first adds up the table sizes and checks the
 * limits, the second writes at offsets that grow by the same steps.
 */
#include "formats/sfo.h"

#include <algorithm>
#include <cstring>

#include "formats/byte_order.h"

namespace psp {

namespace {

constexpr uint32_t kMagic = 0x46535000;
constexpr uint64_t kHeaderSize = 20;
constexpr uint64_t kIndexEntrySize = 16;
constexpr uint64_t kMaxEntries = 4096;
constexpr uint64_t kMaxKeyOffset = 0xFFFF;
constexpr uint64_t kMax32 = 0xFFFFFFFF;

// Next multiple of 4: 5 becomes 8, while 8 stays 8.
uint64_t round4(uint64_t v) {
    return (v + 3) & ~uint64_t{3};
}

bool fail(SfoMap& out, std::string& error, const char* text) {
    // A caller that ignores the result must not find half a file in the map.
    out.clear();
    error = text;
    return false;
}

std::string text_until_zero(std::span<const uint8_t> bytes) {
    auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    return std::string(bytes.begin(), end);
}

// Space an entry takes in the value table. Both passes of build_sfo must use it, or the offsets
// would drift from the computed total.
uint64_t slot_size(const SfoEntry& e) {
    return round4(std::max<uint64_t>(e.max_length, e.data.size()));
}

}  // namespace

bool parse_sfo(std::span<const uint8_t> bytes, SfoMap& out, std::string& error) {
    out.clear();
    const uint64_t size = bytes.size();
    // The size is tested first, so the header fields are read only when all 20 bytes exist.
    if (size < kHeaderSize || load_le32(bytes, 0) != kMagic)
        return fail(out, error, "not a PARAM.SFO");
    // Held in 64 bits so that adding two 32-bit values from the file cannot wrap round to a small
    // offset.
    const uint64_t key_table = load_le32(bytes, 8);
    const uint64_t data_table = load_le32(bytes, 12);
    const uint64_t count = load_le32(bytes, 16);
    // The whole index must fit, which the loop relies on: two entries need 20 + 32 = 52 bytes.
    if (count > kMaxEntries || size < kHeaderSize + kIndexEntrySize * count)
        return fail(out, error, "PARAM.SFO index out of range");

    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = kHeaderSize + kIndexEntrySize * i;
        const uint64_t key_at = key_table + load_le16(bytes, at);
        const uint16_t format = load_le16(bytes, at + 2);
        const uint64_t used = load_le32(bytes, at + 4);
        const uint64_t value_at = data_table + load_le32(bytes, at + 12);
        // value_at > size has to come before the subtraction, which would otherwise wrap. In a
        // file of 100 bytes a value at 90 may use 10 bytes but not 11; an empty value may start
        // right at the end.
        if (key_at >= size || value_at > size || size - value_at < used)
            return fail(out, error, "PARAM.SFO entry out of range");

        // A key without a closing zero ends with the file.
        std::string key = text_until_zero(bytes.subspan(key_at));
        const std::span<const uint8_t> value = bytes.subspan(value_at, used);
        if (format == kSfoInteger) {
            if (used < 4) return fail(out, error, "PARAM.SFO integer too short");
            // Only the first four bytes count, even if more are used. For a repeated key the later
            // entry wins.
            out.insert_or_assign(std::move(key), SfoValue{load_le32(value, 0)});
        } else {
            // Every other format is read as text up to its first zero, so a kSfoBytes value may
            // come back shortened.
            out.insert_or_assign(std::move(key), SfoValue{text_until_zero(value)});
        }
    }
    return true;
}

std::string value_as_text(const SfoValue& value) {
    if (const auto* number = std::get_if<uint32_t>(&value)) return std::to_string(*number);
    return std::get<std::string>(value);
}

SfoEntry sfo_text(std::string key, std::string_view text, uint32_t max_length) {
    // A maximum of 0 reserves nothing beyond the text itself, so the text is kept whole.
    if (max_length > 0 && text.size() >= max_length) text = text.substr(0, max_length - 1);
    SfoEntry e{std::move(key), kSfoText, std::vector<uint8_t>(text.begin(), text.end()),
               max_length};
    e.data.push_back(0);
    return e;
}

SfoEntry sfo_integer(std::string key, uint32_t value) {
    std::vector<uint8_t> data;
    append_le32(data, value);
    return SfoEntry{std::move(key), kSfoInteger, std::move(data), 4};
}

SfoEntry sfo_bytes(std::string key, std::span<const uint8_t> bytes, uint32_t length) {
    std::vector<uint8_t> data(length, 0);
    // The buffer starts as zeros, so 3 bytes stored at length 8 are followed by 5 zeros; longer
    // input is cut.
    std::copy_n(bytes.begin(), std::min<uint64_t>(bytes.size(), length), data.begin());
    return SfoEntry{std::move(key), kSfoBytes, std::move(data), length};
}

// Repeated keys are not merged: the stable sort keeps their order, so parse_sfo ends up with the
// later one.
std::vector<uint8_t> build_sfo(std::vector<SfoEntry> entries) {
    // std::string compares as unsigned bytes, a prefix first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SfoEntry& a, const SfoEntry& b) { return a.key < b.key; });

    const uint64_t count = entries.size();
    uint64_t key_table_size = 0;
    uint64_t data_table_size = 0;
    uint64_t last_key_offset = 0;
    for (const SfoEntry& e : entries) {
        // A key with a zero byte inside would be read back as another key.
        if (e.key.find('\0') != std::string::npos || e.data.size() > kMax32) return {};
        // Offsets only grow, so the start of the last key is the largest one to fit 16 bits; the
        // table itself may reach further.
        last_key_offset = key_table_size;
        key_table_size += e.key.size() + 1;
        data_table_size += slot_size(e);
    }
    const uint64_t key_table = kHeaderSize + kIndexEntrySize * count;
    // With the single key "TITLE" the keys start at 36 and end at 42, so the values start at 44.
    const uint64_t data_table = round4(key_table + key_table_size);
    const uint64_t total = data_table + data_table_size;
    // Key offsets are 16-bit and the rest 32-bit; a reader refuses more than 4096 entries.
    if (count > kMaxEntries || last_key_offset > kMaxKeyOffset || total > kMax32) return {};

    // The zeros also serve as key terminators and as padding after short values; the loop below
    // writes neither.
    std::vector<uint8_t> out(total, 0);
    store_le32(out, 0, kMagic);
    store_le32(out, 4, 0x00000101);
    store_le32(out, 8, static_cast<uint32_t>(key_table));
    store_le32(out, 12, static_cast<uint32_t>(data_table));
    store_le32(out, 16, static_cast<uint32_t>(count));

    uint64_t k = 0;
    uint64_t d = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const SfoEntry& e = entries[i];
        const uint64_t at = kHeaderSize + kIndexEntrySize * i;
        store_le16(out, at, static_cast<uint16_t>(k));
        store_le16(out, at + 2, e.format);
        store_le32(out, at + 4, static_cast<uint32_t>(e.data.size()));
        store_le32(out, at + 8,
                   static_cast<uint32_t>(std::max<uint64_t>(e.max_length, e.data.size())));
        store_le32(out, at + 12, static_cast<uint32_t>(d));
        std::memcpy(out.data() + key_table + k, e.key.data(), e.key.size());
        // An empty vector may have a null data pointer, which memcpy does not accept even for 0
        // bytes.
        if (!e.data.empty()) std::memcpy(out.data() + data_table + d, e.data.data(), e.data.size());
        k += e.key.size() + 1;
        d += slot_size(e);
    }
    return out;
}

}  // namespace psp
