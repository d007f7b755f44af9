#ifndef VELMORA_COLOUR_H
#define VELMORA_COLOUR_H

#include <QString>
#include <QtGlobal>

// Colours are 0x00BBGGRR in a signed 32-bit value; -1 is what a read outside a
// surface gives.

// Length of the upper-case hexadecimal text of `value` (two's complement for
// negatives) once padded with zeros to at least six digits.
[[nodiscard]] constexpr int hexColourLength(qint32 value)
{
    const quint32 bits = quint32(value);
    if (bits >= 0x10000000u)
        return 8;
    if (bits >= 0x1000000u)
        return 7;
    return 6;
}

// The colour text: hexadecimal, capital letters, zero-padded to six digits.
// Only tests call it: the inversion is defined on this text, and they hold it to it.
[[nodiscard]] QString HexColor6(const qint32 &value);

// Cuts the colour text into pieces at fixed character positions (first two,
// third and fourth, last two) and complements each against 255. For six-digit
// texts that is 0xFFFFFF - colour; longer texts take their pieces from other
// bits, as the text procedure would. Computed with shifts, not through text.
[[nodiscard]] constexpr qint32 InvertColor(const qint32 &colour)
{
    const quint32 bits = quint32(colour);
    const int length = hexColourLength(colour);
    const quint32 blue = (bits >> (4 * (length - 2))) & 0xFFu;
    const quint32 green = (bits >> (4 * (length - 4))) & 0xFFu;
    const quint32 red = bits & 0xFFu;
    return qint32((255u - red) + 256u * (255u - green) + 65536u * (255u - blue));
}

#endif
