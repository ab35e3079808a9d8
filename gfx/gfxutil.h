// Static utilities of ZeGfx25: subsystem-name suffixes, units, number and frequency
// labels, file searches and object duplication.
//
// Subsystem names may end in a wave suffix ("-E", "-S", "-F", "-T", "-XX", "-YY" or a
// single "-"), and before it a side suffix "-L" or "-R" of a mirror pair, as in
// "Floor3-L-F". Suffixes compare exactly and case-sensitively.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "gfx/zegfx_export.h"

class CObject;

// Ends an operation whose failure has already been shown to the user.
class ZEGFX_API CGfxUserException : public std::runtime_error {
public:
    explicit CGfxUserException(const std::string& what);
};

class ZEGFX_API CGfxUtil {
public:
    CGfxUtil() = default;
    CGfxUtil(const CGfxUtil&) = default;
    CGfxUtil& operator=(const CGfxUtil&) = default;
    virtual ~CGfxUtil();

    // Wave type codes.
    enum { WAVE_E = 0, WAVE_S = 1, WAVE_F = 2, WAVE_CAVITY = 3, WAVE_XX = 4, WAVE_YY = 5,
           WAVE_T = 6 };

    // The warning box of warnbox.h: 1 for OK, 2 for Cancel, -1 when it cannot be shown
    // (or, for the id form, when the text id has no string).
    static int WarningBox(const char* text, int showCancel, const char* caption);
    static int WarningBox(unsigned textId, int showCancel, unsigned captionId);

    // Code of the name's wave suffix, -1 without one. With flag 0 only "-E", "-S" and
    // "-T" keep their own code; every other suffix reads as WAVE_F.
    static int GetWaveType(std::string name, int flag);
    // Removes one wave suffix and returns it ("" and the name unchanged when none).
    static std::string RemoveWaveSign(std::string& name);
    // Appends the suffix of codes 0 to 6; other codes do nothing.
    static void AddWaveSign(std::string& name, int waveType);
    // 0 for a left name, 1 for a right name, 2 otherwise (wave suffix ignored).
    static int GetLeftRight(std::string name);
    // Turns a left or right name into its mirror partner; false leaves it unchanged.
    static bool GetSymmetricSubsystem(std::string& name);
    static bool GetSymmetricSubsystem(std::string& first, std::string& second);
    // Mirrors a pair: both to the other side when they share one, the sided one when
    // only one has a side; a left-right pair is exchanged only when swap is non-zero.
    static bool GetSymmetricSubsystem(std::string& first, std::string& second, int swap);

    // 0 "g", 1 "m/s^2", 2 "N", 3 "Pa", 4 "m/s", 5 "m"; "" otherwise.
    static std::string GetUnitByName(int index);
    // True for an existing entry that is not a folder.
    static bool FileExist(std::string path);
    // "%3.3f" cut at the first "0" after the point: 31.5 -> "31.5", 1000 -> "1000".
    static std::string GetManipulatedFrequencyString(double frequency);
    // Exponent notation with an upper-case E and at least two exponent digits
    // ("1.23E+05"); precision 0 means six digits; a negative one leaves text unchanged.
    static void SciFormat(std::string& text, double value, int precision);
    // "%g" for precision 0, fixed with that many decimals above; negative: unchanged.
    static void GenFormat(std::string& text, double value, int precision);
    // Mode 0 removes blanks and \ / : * ? " < > |; any other mode trims outer blanks
    // and replaces the rest of them with "_".
    static void RemoveInvalidCharacters(std::string& text, int mode);
    // Copies every double-quoted section of text, joined and zero-terminated, into
    // buffer (at least text.size() bytes). False for an unclosed quote.
    static bool ReadName(std::string text, char* buffer);
    // Appends the files in folder matching pattern ('*' and '?'; a final ".*" also
    // matches a name without a dot), then those of its subfolders down to depth levels
    // (negative: all). True when one was added.
    static bool FindFiles(const char* folder, const char* pattern,
                          std::vector<std::string>& list, int depth);
    // The first two non-empty lines joined by a blank, "" with fewer than two.
    static std::string GetPartName(std::string text);
    // A deep copy made through the archive; the caller owns it. Null for null. Shows the
    // failure and throws CGfxUserException when the copy cannot be made.
    static CObject* DuplicateObject(const CObject* object);
};
