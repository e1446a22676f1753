// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue-formats.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace
{

const uint32_t MO_MAGIC = 0x950412de;
const uint32_t MO_MAGIC_SWAPPED = 0xde120495;
const size_t MO_HEADER_SIZE = 28;
// The largest argument number a format may name: far more than any of the
// program's texts reads. A larger one (%4294967297$s would wrap around to
// argument 1) starts no conversion.
const unsigned MOST_ARGUMENT_NUMBER = 64;

bool OneOf(char c, const char* set)
{
    return c != '\0' && std::strchr(set, c) != nullptr;
}

// The arguments a format reads, by number from 1: each one's length
// modifier and conversion ("l" "u" for %lu, "" "d" for %i), or "!" for a %
// that starts no conversion. Empty when it reads none.
std::vector<std::string> ArgumentsRead(const std::string& format)
{
    std::map<unsigned, std::string> arguments;
    unsigned next = 1;
    size_t at = 0;
    // A number followed by '$' at the position: the argument it names.
    const auto numbered = [&](unsigned& number) {
        size_t end = at;
        number = 0;
        while (end < format.size() && format[end] >= '0' && format[end] <= '9' && number <= MOST_ARGUMENT_NUMBER)
            number = number * 10 + static_cast<unsigned>(format[end++] - '0');
        if (end == at || end >= format.size() || format[end] != '$' || number == 0 || number > MOST_ARGUMENT_NUMBER)
            return false;
        at = end + 1;
        return true;
    };
    // A width or precision given as '*' reads an int.
    const auto starOrDigits = [&] {
        if (at < format.size() && format[at] == '*')
        {
            ++at;
            unsigned number = 0;
            arguments[numbered(number) ? number : next++] = "*";
            return;
        }
        while (at < format.size() && format[at] >= '0' && format[at] <= '9')
            ++at;
    };
    while ((at = format.find('%', at)) != std::string::npos)
    {
        ++at;
        if (at < format.size() && format[at] == '%')
        {
            ++at;
            continue;
        }
        unsigned position = 0;
        const bool isNumbered = numbered(position);
        while (at < format.size() && OneOf(format[at], "-+ #0'"))
            ++at;
        starOrDigits();
        if (at < format.size() && format[at] == '.')
        {
            ++at;
            starOrDigits();
        }
        std::string length;
        while (at < format.size() && OneOf(format[at], "hlLqjzt"))
            length += format[at++];
        std::string conversion = "!";
        if (at < format.size() && OneOf(format[at], "diouxXeEfFgGaAcspnCS"))
            conversion = format[at] == 'i' ? "d" : std::string(1, format[at]);
        if (conversion != "!")
            ++at;
        arguments[isNumbered ? position : next++] = length + " " + conversion;
    }
    std::vector<std::string> read;
    for (const auto& argument : arguments)
    {
        // A number skipped reads nothing the original gives.
        while (read.size() + 1 < argument.first)
            read.push_back("?");
        read.push_back(argument.second);
    }
    return read;
}

uint32_t Word(const std::string& mo, size_t at, bool swapped)
{
    uint32_t value = 0;
    std::memcpy(&value, mo.data() + at, 4);
    return swapped ? __builtin_bswap32(value) : value;
}

void PutWord(std::string& mo, uint32_t value)
{
    mo.append(reinterpret_cast<const char*>(&value), 4);
}

// The forms of a text: a plural's are separated by NUL.
std::vector<std::string> Forms(const std::string& text)
{
    std::vector<std::string> forms;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        forms.push_back(text.substr(start, end - start));
    forms.push_back(text.substr(start));
    return forms;
}

} // namespace

bool SameFormats(const std::string& original, const std::string& translation)
{
    return ArgumentsRead(original) == ArgumentsRead(translation);
}

std::string WithoutMismatchedFormats(const std::string& mo)
{
    if (mo.size() < MO_HEADER_SIZE)
        return std::string();
    uint32_t magic = 0;
    std::memcpy(&magic, mo.data(), 4);
    if (magic != MO_MAGIC && magic != MO_MAGIC_SWAPPED)
        return std::string();
    const bool swapped = magic == MO_MAGIC_SWAPPED;
    const uint32_t count = Word(mo, 8, swapped);
    const uint32_t originals = Word(mo, 12, swapped);
    const uint32_t translations = Word(mo, 16, swapped);
    const auto text = [&](uint32_t table, uint32_t index, std::string& out) {
        const uint64_t entry = uint64_t{table} + uint64_t{index} * 8;
        if (entry + 8 > mo.size())
            return false;
        const uint32_t length = Word(mo, static_cast<size_t>(entry), swapped);
        const uint32_t offset = Word(mo, static_cast<size_t>(entry) + 4, swapped);
        if (uint64_t{offset} + length >= mo.size())
            return false;
        out.assign(mo, offset, length);
        return true;
    };

    std::vector<std::pair<std::string, std::string>> kept;
    // Every text has bytes of its own in a catalogue, with its NUL: entries
    // that point to the same bytes (no compiler writes them) would make a
    // copy many times the catalogue's size.
    uint64_t textBytes = 0;
    for (uint32_t n = 0; n < count; ++n)
    {
        std::string original, translation;
        if (!text(originals, n, original) || !text(translations, n, translation))
            return std::string();
        textBytes += original.size() + translation.size() + 2;
        if (textBytes > mo.size())
            return std::string();
        // Without a context ("context\x04text"); the header (an empty
        // original) is no format.
        const size_t context = original.find('\x04');
        const std::vector<std::string> english =
            Forms(context == std::string::npos ? original : original.substr(context + 1));
        bool same = true;
        if (!original.empty())
            for (const std::string& form : Forms(translation))
            {
                bool matches = false;
                for (const std::string& source : english)
                    matches = matches || SameFormats(source, form);
                same = same && matches;
            }
        if (same)
            kept.emplace_back(original, translation);
    }

    // The same catalogue, in this machine's byte order and without a hash
    // table (the toolkit reads every entry).
    const uint32_t keptCount = static_cast<uint32_t>(kept.size());
    std::string strings;
    std::string tables[2];
    const uint32_t stringsStart = static_cast<uint32_t>(MO_HEADER_SIZE) + keptCount * 16;
    for (int table = 0; table < 2; ++table)
        for (const auto& entry : kept)
        {
            const std::string& s = table == 0 ? entry.first : entry.second;
            PutWord(tables[table], static_cast<uint32_t>(s.size()));
            PutWord(tables[table], stringsStart + static_cast<uint32_t>(strings.size()));
            strings += s;
            strings += '\0';
        }
    std::string result;
    PutWord(result, MO_MAGIC);
    PutWord(result, 0);
    PutWord(result, keptCount);
    PutWord(result, static_cast<uint32_t>(MO_HEADER_SIZE));
    PutWord(result, static_cast<uint32_t>(MO_HEADER_SIZE) + keptCount * 8);
    PutWord(result, 0);
    PutWord(result, stringsStart);
    return result + tables[0] + tables[1] + strings;
}
