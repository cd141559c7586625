/*
 * Formats printf-style text without the C library's formatter and hands it out in pieces through a
 * caller-supplied sink. tessara_vformat copies literal text, parses each directive into a Spec,
 * fetches the argument and passes it to an integer, fixed-point or string path, which end in
 * emit_field for sign, padding and digits. An Output travels through all of them, holding the sink
 * and the running character count that becomes the return value. Floating values are handled
 * purely as integers, from their bit pattern. The snprintf functions are the same formatter with a
 * sink that writes to a bounded buffer.
 */
#include "guest/runtime/format.h"

#include <stdint.h>

// Precision of %f beyond this gives no more information for a float.
enum { kMaxFractionDigits = 9, kFractionBits = 60 };

// One lives for the length of a tessara_vformat call. count is updated only in emit, so output
// that bypassed it would be missing from the return value.
typedef struct {
    tessara_sink sink;
    void* context;
    int count;
} Output;

// The sink gets a pointer and a length, not a terminated string, and may be called many times for
// one directive. Empty pieces are dropped here, so callers need not test for them.
static void emit(Output* out, const char* text, size_t length) {
    if (length) {
        out->sink(out->context, text, length);
        out->count += (int)length;
    }
}

// Sends the run in blocks of up to 16 to save sink calls. A zero or negative n writes nothing.
static void emit_repeated(Output* out, char c, int n) {
    char block[16];
    for (int i = 0; i < 16; ++i) block[i] = c;
    while (n > 0) {
        int part = n < 16 ? n : 16;
        emit(out, block, (size_t)part);
        n -= part;
    }
}

// Built afresh for each directive. A width of 0 means no minimum, whereas a precision of 0 is a
// real value, hence -1 for absent.
typedef struct {
    int left;        // '-'
    int zero;        // '0'
    int plus;        // '+'
    int space;       // ' '
    int alternate;   // '#'
    int width;
    int precision;   // -1 when not given
} Spec;

// Writes prefix (sign or 0x) and digits with the width, precision and padding of spec.
static void emit_field(Output* out, const Spec* spec, const char* prefix, size_t prefix_length,
                       const char* digits, size_t digit_count, int is_number) {
    int leading_zeros = 0;
    // For numbers the precision is a minimum digit count. For text it has no effect here, since
    // the caller has already cut the string to length.
    if (is_number && spec->precision >= 0 && (int)digit_count < spec->precision) {
        leading_zeros = spec->precision - (int)digit_count;
    }
    int body = (int)prefix_length + leading_zeros + (int)digit_count;
    int padding = spec->width > body ? spec->width - body : 0;
    // The zero flag gives way to '-' and to an explicit precision. So 42 prints as "   042" with
    // %06.3d, but as "000042" with %06d.
    int zero_pad = is_number && spec->zero && !spec->left && spec->precision < 0;
    if (!spec->left && !zero_pad) emit_repeated(out, ' ', padding);
    emit(out, prefix, prefix_length);
    // Zero padding goes after the prefix and space padding before it, so %+06d of 42 gives
    // "+00042".
    if (zero_pad) emit_repeated(out, '0', padding);
    emit_repeated(out, '0', leading_zeros);
    emit(out, digits, digit_count);
    if (spec->left) emit_repeated(out, ' ', padding);
}

// Digits of value in base, written backwards from end; returns the first digit.
static char* to_digits(char* end, uint64_t value, unsigned base, int upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char* p = end;
    // The loops run at least once, so zero still yields one digit. No terminator is written; the
    // caller takes the length from end minus the returned pointer.
    if (value <= 0xFFFFFFFFu) {
        // 32-bit division is one instruction on the guest; most values take this path.
        uint32_t v = (uint32_t)value;
        do {
            *--p = set[v % base];
            v /= base;
        } while (v);
    } else {
        do {
            *--p = set[value % base];
            value /= base;
        } while (value);
    }
    return p;
}

static void format_integer(Output* out, const Spec* spec, uint64_t magnitude, int negative,
                           unsigned base, int upper, int is_signed) {
    // The longest case is a 64-bit value in octal: 22 digits, plus the one zero that the '#' flag
    // may add in front.
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* first = end;
    // Zero with an explicit precision of 0 produces no digits at all, as C requires; first then
    // stays equal to end.
    if (!(magnitude == 0 && spec->precision == 0)) first = to_digits(end, magnitude, base, upper);
    char prefix[2];
    size_t prefix_length = 0;
    if (is_signed) {
        if (negative) prefix[prefix_length++] = '-';
        else if (spec->plus) prefix[prefix_length++] = '+';
        else if (spec->space) prefix[prefix_length++] = ' ';
    }
    // Zero gets no 0x. The two-character prefix is enough because signed conversions use base 10
    // and so never reach this branch.
    if (spec->alternate && magnitude != 0 && base == 16) {
        prefix[prefix_length++] = '0';
        prefix[prefix_length++] = upper ? 'X' : 'x';
    }
    // The octal '#' zero counts as a digit, not as a prefix, so it counts towards the precision.
    // It also restores a "0" where value and precision are both zero.
    if (spec->alternate && base == 8 && (first == end || *first != '0')) *--first = '0';
    emit_field(out, spec, prefix, prefix_length, first, (size_t)(end - first), 1);
}

// A non-negative integer of up to 1024 bits: 32 little-endian words.
enum { kBigWords = 33 };
// Word 0 is the least significant. used is the number of words up to the highest nonzero one, so
// it is 0 for the value zero, and words at or above it must stay zero because big_increment can
// carry into them.
typedef struct {
    uint32_t word[kBigWords];
    int used;
} Big;

static void big_trim(Big* big) {
    big->used = kBigWords;
    while (big->used > 0 && big->word[big->used - 1] == 0) --big->used;
}

// big = value << shift, for shift up to 971 (the largest double exponent).
static void big_from_shifted(Big* big, uint64_t value, int shift) {
    for (int i = 0; i < kBigWords; ++i) big->word[i] = 0;
    int word = shift / 32;
    int bit = shift % 32;
    uint64_t low = value << bit;
    big->word[word] = (uint32_t)low;
    big->word[word + 1] = (uint32_t)(low >> 32);
    // With bit 0 this would be an undefined shift by 64, and nothing is carried out anyway. At
    // shift 971, word is 30, so this writes index 32, which is why the array has one word more
    // than 1024 bits need.
    if (bit) big->word[word + 2] = (uint32_t)(value >> (64 - bit));
    big_trim(big);
}

static void big_increment(Big* big) {
    for (int i = 0; i < kBigWords; ++i) {
        // A word that wraps to zero passes the carry on; any other result ends it. The trim
        // afterwards picks up a word that has just become used, including the step from 0 to 1.
        if (++big->word[i] != 0) break;
    }
    big_trim(big);
}

// Divides by 10 and returns the remainder.
static unsigned big_divide10(Big* big) {
    uint32_t remainder = 0;
    // Works from the top word down, carrying the remainder. As that is at most 9, each partial
    // dividend is below 655360 and each quotient fits in 16 bits. For 2^32, word 1 leaves
    // remainder 1, then word 0 gives 65536 / 10 = 6553 rest 6 and 393216 / 10 = 39321 rest 6, so
    // the last digit is 6.
    for (int i = big->used - 1; i >= 0; --i) {
        // 16 bits at a time keeps the division in 32 bits.
        uint32_t high = (remainder << 16) | (big->word[i] >> 16);
        uint32_t q_high = high / 10;
        remainder = high % 10;
        uint32_t low = (remainder << 16) | (big->word[i] & 0xFFFFu);
        uint32_t q_low = low / 10;
        remainder = low % 10;
        big->word[i] = (q_high << 16) | q_low;
    }
    while (big->used > 0 && big->word[big->used - 1] == 0) --big->used;
    return remainder;
}

static void format_fixed(Output* out, const Spec* spec, uint64_t bits) {
    int negative = (int)(bits >> 63);
    int exponent = (int)((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & 0xFFFFFFFFFFFFFull;
    char prefix[1];
    size_t prefix_length = 0;
    if (negative) prefix[prefix_length++] = '-';
    else if (spec->plus) prefix[prefix_length++] = '+';
    else if (spec->space) prefix[prefix_length++] = ' ';

    if (exponent == 0x7FF) {
        Spec plain = *spec;
        // Infinity and nan are padded with spaces even under the zero flag. nan also loses its
        // sign.
        plain.zero = 0;
        if (mantissa) emit_field(out, &plain, "", 0, "nan", 3, 0);
        else emit_field(out, &plain, prefix, prefix_length, "inf", 3, 0);
        return;
    }
    // Normal numbers have an implied top bit. Subnormals have none and share the scale of exponent
    // 1.
    if (exponent) mantissa |= 1ull << 52;
    else exponent = 1;
    // For 2.5 the exponent field is 1024, so shift is -51 and the mantissa is 5 * 2^50. That
    // splits into integer 2 and rest 2^50, which becomes the fraction 2^59, one half.
    int shift = exponent - 1075;  // value = mantissa * 2^shift

    int precision = spec->precision < 0 ? 6 : spec->precision;
    if (precision > kMaxFractionDigits) precision = kMaxFractionDigits;

    Big whole;
    uint64_t fraction = 0;  // over 2^kFractionBits
    if (shift >= 0) {
        big_from_shifted(&whole, mantissa, shift);
    } else {
        int right = -shift;
        // Tiny values have right up to 1074, so shifts of 64 or more are caught here and below,
        // where C leaves them undefined.
        uint64_t integer = right >= 64 ? 0 : mantissa >> right;
        uint64_t rest = right >= 64 ? mantissa : mantissa & ((1ull << right) - 1);
        if (right > kFractionBits) {
            fraction = right - kFractionBits >= 64 ? 0 : rest >> (right - kFractionBits);
        } else {
            fraction = rest << (kFractionBits - right);
        }
        big_from_shifted(&whole, integer, 0);
    }

    char fraction_digits[kMaxFractionDigits];
    const uint64_t one = 1ull << kFractionBits;
    for (int i = 0; i < precision; ++i) {
        // fraction is below 2^60, so ten times it still fits in 64 bits. The bits above the point
        // are then the next digit, 0 to 9, and the mask keeps the rest for the following round.
        fraction *= 10;
        fraction_digits[i] = (char)('0' + (fraction >> kFractionBits));
        fraction &= one - 1;
    }
    // Round to nearest on what is left, ties to even as C libraries do.
    int last_odd = precision > 0 ? (fraction_digits[precision - 1] & 1)
                                 : (int)(whole.used > 0 && (whole.word[0] & 1));
    // At precision 0 the digit before the point decides a tie, so 2.5 prints as 2 and 3.5 as 4.
    if (fraction > one / 2 || (fraction == one / 2 && last_odd)) {
        int i = precision - 1;
        while (i >= 0 && fraction_digits[i] == '9') fraction_digits[i--] = '0';
        // A carry through a run of nines ends either in a digit or in the whole part: 9.9996 with
        // %.3f turns 999 into 000 and 9 into 10, giving 10.000.
        if (i >= 0) ++fraction_digits[i];
        else big_increment(&whole);
    }

    // Whole digits are written backwards from offset 320 and the fraction forwards from it, so the
    // text ends up contiguous. The largest double has 309 whole digits.
    char text[320 + 2 + kMaxFractionDigits];
    char* end = text + 320;
    char* first = end;
    do {
        *--first = (char)('0' + big_divide10(&whole));
    } while (whole.used > 0);
    char* p = end;
    if (precision > 0 || spec->alternate) *p++ = '.';
    for (int i = 0; i < precision; ++i) *p++ = fraction_digits[i];
    Spec field = *spec;
    // The precision has been used up by now. Left in place, emit_field would read it as a minimum
    // digit count and switch off zero padding.
    field.precision = -1;
    emit_field(out, &field, prefix, prefix_length, first, (size_t)(p - first), 1);
}

static int parse_number(const char** format) {
    int n = 0;
    while (**format >= '0' && **format <= '9') {
        // Stops growing at six digits to avoid overflow, yet still consumes the remaining digits.
        // With no digits it returns 0, so "%.f" means precision 0.
        if (n < 100000) n = n * 10 + (**format - '0');
        ++*format;
    }
    return n;
}

int tessara_vformat(tessara_sink sink, void* context, const char* format, va_list args) {
    Output out = {sink, context, 0};
    while (*format) {
        const char* start = format;
        while (*format && *format != '%') ++format;
        emit(&out, start, (size_t)(format - start));
        if (!*format) break;
        // Remembers the '%' so that an unknown directive can be echoed in full.
        const char* directive = format++;

        Spec spec = {0, 0, 0, 0, 0, 0, -1};
        for (;; ++format) {
            if (*format == '-') spec.left = 1;
            else if (*format == '0') spec.zero = 1;
            else if (*format == '+') spec.plus = 1;
            else if (*format == ' ') spec.space = 1;
            else if (*format == '#') spec.alternate = 1;
            else break;
        }
        if (*format == '*') {
            ++format;
            spec.width = va_arg(args, int);
            // A negative '*' width means left-justify with its absolute value. The smallest int
            // has no positive counterpart, so it becomes 0.
            if (spec.width < 0) {
                spec.left = 1;
                spec.width = spec.width == -2147483647 - 1 ? 0 : -spec.width;
            }
        } else {
            spec.width = parse_number(&format);
        }
        if (*format == '.') {
            ++format;
            if (*format == '*') {
                ++format;
                spec.precision = va_arg(args, int);
                if (spec.precision < 0) spec.precision = -1;
            } else {
                spec.precision = parse_number(&format);
            }
        }
        int longs = 0;  // 0 int, 1 long, 2 long long, 3 size_t, -1 short, -2 char
        for (;; ++format) {
            if (*format == 'l') longs = longs == 1 ? 2 : 1;
            else if (*format == 'h') longs = longs == -1 ? -2 : -1;
            else if (*format == 'z') longs = 3;
            else break;
        }

        char c = *format;
        // At the end of the string format must not step past the terminator. A lone '%' there
        // falls to the default case and is printed.
        if (c) ++format;
        switch (c) {
        case 'd':
        case 'i': {
            int64_t v;
            if (longs == 2) v = va_arg(args, long long);
            else if (longs == 1) v = va_arg(args, long);
            else if (longs == 3) v = (int64_t)va_arg(args, size_t);
            else v = va_arg(args, int);
            // Short and char arguments arrive promoted to int, so they are fetched as int and
            // narrowed afterwards: %hhd of 300 prints 44.
            if (longs == -1) v = (short)v;
            if (longs == -2) v = (signed char)v;
            // Negating in unsigned arithmetic also works for the most negative 64-bit value, whose
            // magnitude does not fit in int64_t.
            uint64_t magnitude = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
            format_integer(&out, &spec, magnitude, v < 0, 10, 0, 1);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            uint64_t v;
            if (longs == 2) v = va_arg(args, unsigned long long);
            else if (longs == 1) v = va_arg(args, unsigned long);
            else if (longs == 3) v = va_arg(args, size_t);
            else v = va_arg(args, unsigned);
            if (longs == -1) v = (unsigned short)v;
            if (longs == -2) v = (unsigned char)v;
            unsigned base = c == 'u' ? 10 : c == 'o' ? 8 : 16;
            format_integer(&out, &spec, v, 0, base, c == 'X', 0);
            break;
        }
        case 'p': {
            Spec pointer = spec;
            pointer.alternate = 1;
            // Pads to at least eight hex digits. A null pointer prints as 00000000, without 0x,
            // because format_integer omits the prefix for zero.
            pointer.precision = 8;
            format_integer(&out, &pointer, (uintptr_t)va_arg(args, void*), 0, 16, 0, 0);
            break;
        }
        case 'c': {
            char ch = (char)va_arg(args, int);
            // Passes an explicit length of 1, so a zero character is output and counted like any
            // other.
            emit_field(&out, &spec, "", 0, &ch, 1, 0);
            break;
        }
        case 's': {
            const char* s = va_arg(args, const char*);
            if (!s) s = "(null)";
            size_t n = 0;
            while (s[n] && (spec.precision < 0 || n < (size_t)spec.precision)) ++n;
            emit_field(&out, &spec, "", 0, s, n, 0);
            break;
        }
        case 'f':
        case 'F': {
#if defined(__mips__)
            // A float argument arrives promoted to double; the guest has no double arithmetic,
            // so the double is taken as its bit pattern (same slot and alignment in o32).
            uint64_t bits = va_arg(args, uint64_t);
#else
            double d = va_arg(args, double);
            uint64_t bits;
            __builtin_memcpy(&bits, &d, sizeof bits);
#endif
            format_fixed(&out, &spec, bits);
            break;
        }
        case '%':
            emit(&out, "%", 1);
            break;
        default:
            // Unknown directives are printed as they stand.
            emit(&out, directive, (size_t)(format - directive));
            break;
        }
    }
    return out.count;
}

typedef struct {
    char* out;
    size_t size;
    size_t used;
} Buffer;

static void to_buffer(void* context, const char* text, size_t length) {
    Buffer* b = (Buffer*)context;
    for (size_t i = 0; i < length; ++i) {
        // One byte is held back for the terminator. used keeps counting past the end, so it is the
        // full length rather than the number of bytes stored.
        if (b->size && b->used + 1 < b->size) b->out[b->used] = text[i];
        ++b->used;
    }
}

int tessara_vsnprintf(char* out, size_t size, const char* format, va_list args) {
    Buffer b = {out, size, 0};
    int n = tessara_vformat(to_buffer, &b, format, args);
    // Puts the terminator after the text, or in the last byte when it was cut: size 4 with "hello"
    // stores "hel", a zero at index 3, and returns 5. With size 0 nothing is written, so out may
    // be null and the call just measures.
    if (size) out[b.used < size ? b.used : size - 1] = 0;
    return n;
}

// The result is the untruncated length without the terminator, so a value of size or more tells
// the caller that the text was cut.
int tessara_snprintf(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = tessara_vsnprintf(out, size, format, args);
    va_end(args);
    return n;
}
