// Band tables, octave managers, band records and their stored forms.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gfx/octave.h"
#include "platform/archive/archive.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian encoders written independently of the archive.
void PutU8(Bytes& b, uint8_t v) { b.push_back(v); }
// Shifting and truncating puts the low byte first whatever the host's byte order: 9 becomes 09 00.
void PutU16(Bytes& b, uint16_t v)
{
    for (int k = 0; k < 2; ++k)
        b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
// The value is shifted as an unsigned bit pattern, so a negative number keeps its two's complement
// bytes and 43 becomes 2B 00 00 00.
void PutI32(Bytes& b, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<uint8_t>(u >> (8 * k)));
}
// Copies the bits of the double without rounding, so comparing stored bytes also checks that the
// archive keeps each value exactly. 1.0 ends in F0 3F.
void PutF64(Bytes& b, double v)
{
    const uint64_t u = std::bit_cast<uint64_t>(v);
    for (int k = 0; k < 8; ++k)
        b.push_back(static_cast<uint8_t>(u >> (8 * k)));
}
// One band record is a version byte, three doubles and the domain byte: 1 + 3 * 8 + 1 = 26 bytes.
void PutBand(Bytes& b, double c, double lo, double hi, uint8_t domain)
{
    PutU8(b, 0);
    PutF64(b, c);
    PutF64(b, lo);
    PutF64(b, hi);
    PutU8(b, domain);
}

// Calls Serialize directly, so the result holds just the fields, without the class tag and name
// that WriteObject puts in front.
template <class T>
Bytes Store(T& obj)
{
    Bytes out;
    CArchive ar(out, CArchive::store);
    obj.Serialize(ar);
    return out;
}

// Takes the bytes by value so that callers can pass temporaries. Exceptions from Serialize reach
// the caller, which the truncation tests depend on; bytes left over after the load are not
// noticed.
template <class T>
void Load(T& obj, Bytes bytes)
{
    CArchive ar(bytes, CArchive::load);
    obj.Serialize(ar);
}

// Nominal labels of the one-third-octave series, from 1.25 Hz to 20 kHz.
const char* const kThirdLabels[43] = {
    "1.25", "1.6",  "2",    "2.5",  "3.15", "4",    "5",    "6.3",  "8",     "10",    "12.5",
    "16",   "20",   "25",   "31.5", "40",   "50",   "63",   "80",   "100",   "125",   "160",
    "200",  "250",  "315",  "400",  "500",  "630",  "800",  "1000", "1250",  "1600",  "2000",
    "2500", "3150", "4000", "5000", "6300", "8000", "10000", "12500", "16000", "20000"};
// Entry k equals kThirdLabels[3 * k + 2], since every third one-third-octave centre is an octave
// centre: k = 4 gives entry 14, "31.5".
const char* const kOctaveLabels[14] = {"2",   "4",    "8",    "16",   "31.5", "63",   "125",
                                       "250", "500",  "1000", "2000", "4000", "8000", "16000"};

TEST(GfxOctaveManager, WholeTablesAreContiguousBandsAroundTheirCentres)
{
    struct Case {
        int domain;
        double first, last;
        int count;
        const char* const* labels;
    };
    // First and last must be exact centres of the table, because any other bound selects nothing.
    const Case cases[] = {{0, 1.25, 20000.0, 43, kThirdLabels},
                          {1, 2.0, 16000.0, 14, kOctaveLabels}};
    for (const Case& c : cases) {
        COctaveManager m(c.domain, c.first, c.last);
        // Fatal on purpose: the loop below indexes the label array by this count.
        ASSERT_EQ(m.GetFreqCount(), c.count);
        for (unsigned i = 0; i < static_cast<unsigned>(c.count); ++i) {
            EXPECT_EQ(m.GetFreqAsString(i), c.labels[i]) << "domain " << c.domain << " " << i;
            // The label, parsed back, must be the very same double as the centre, so label and
            // number cannot drift apart.
            EXPECT_EQ(std::stod(c.labels[i]), m.GetFreq(i));
            // Each centre lies inside its band, and bands touch.
            EXPECT_LE(m.GetLowerFreq(i), m.GetFreq(i));
            EXPECT_LT(m.GetFreq(i), m.GetUpperFreq(i));
            // The shared edge is compared exactly. Together with bands that include their lower
            // edge and exclude their upper one, this puts a frequency on an edge into one band,
            // with no gap.
            if (i > 0) {
                EXPECT_EQ(m.GetLowerFreq(i), m.GetUpperFreq(i - 1));
            }
            // The range starts at the table's first entry here, so the position in the range and
            // in the table are the same.
            EXPECT_EQ(m.GetIndex(m.GetFreq(i)), static_cast<int>(i));
        }
        if (c.domain == 0) {
            // Band n of the base-ten series has its edges at 1000 * 10^((n -+ 0.5) / 10) Hz;
            // 1.25 Hz is band -29. Stored edges are those rounded, to 2 or 3 digits below
            // 10 Hz and to 3 or 4 above.
            auto tol = [](double f) { return f < 10.0 ? 1.5e-2 : 3e-3; };
            for (unsigned i = 0; i < static_cast<unsigned>(c.count); ++i) {
                // Entry 29 is 1000 Hz, which gives n = 0; entry 0 gives n = -29.
                const double n = static_cast<double>(i) - 29.0;
                // For the 100 Hz band i = 19 and n = -10, so the exact edges are about 89.125 and
                // 112.20 Hz, while the stored ones are 89.1 and 112.
                const double lo = 1000.0 * std::pow(10.0, (n - 0.5) / 10.0);
                const double hi = 1000.0 * std::pow(10.0, (n + 0.5) / 10.0);
                // The ratio makes the tolerance relative, so one limit serves both low and high
                // bands. At 100 Hz the upper edge gives 112 / 112.20 = 0.9982, within 3e-3.
                EXPECT_NEAR(m.GetLowerFreq(i) / lo, 1.0, tol(lo)) << "band " << c.labels[i];
                EXPECT_NEAR(m.GetUpperFreq(i) / hi, 1.0, tol(hi)) << "band " << c.labels[i];
            }
        }
        // Past the table's end every getter answers 0 or "".
        const unsigned past = static_cast<unsigned>(c.count);
        EXPECT_EQ(m.GetFreq(past), 0.0);
        EXPECT_EQ(m.GetLowerFreq(past), 0.0);
        EXPECT_EQ(m.GetUpperFreq(past), 0.0);
        EXPECT_EQ(m.GetFreqAsString(past), "");
    }
}

TEST(GfxOctaveManager, SelectedRanges)
{
    COctaveManager third(0, 100.0, 10000.0);
    // 100 Hz is table entry 19 and 10000 Hz is entry 39; both ends count, so 39 - 19 + 1 = 21.
    EXPECT_EQ(third.GetFreqCount(), 21);
    EXPECT_EQ(third.GetFreq(0), 100.0);
    EXPECT_EQ(third.GetLowerFreq(0), 89.1);
    EXPECT_EQ(third.GetUpperFreq(20), 11220.0);
    // Indices count from the start of the selection: 19 + 3 = 22 is the entry for 200 Hz.
    EXPECT_EQ(third.GetFreqAsString(3), "200");
    // The table manager keeps the fraction, 112 - 89.1 = 22.9. The subtraction is inexact in
    // binary, hence the tolerance.
    EXPECT_NEAR(third.GetBandWidth(0), 22.9, 1e-12);
    EXPECT_EQ(third.GetDomainType(), 0);

    COctaveManager octave(1, 31.5, 1000.0);
    EXPECT_EQ(octave.GetFreqCount(), 6);
    EXPECT_EQ(octave.GetBandWidth(0), 22.0);

    // Only the table's end limits the index, not the selected range.
    COctaveManager one(0, 100.0, 100.0);
    EXPECT_EQ(one.GetFreqCount(), 1);
    // The selection ends at entry 19, yet index 1 still reads entry 20, 125 Hz.
    EXPECT_EQ(one.GetFreq(1), 125.0);

    COctaveManager top(0, 20000.0, 20000.0);
    EXPECT_EQ(top.GetUpperFreq(0), 22390.0);
    // 20000 Hz is entry 42, the last one, so index 1 would be entry 43 and answers 0.
    EXPECT_EQ(top.GetFreq(1), 0.0);
    EXPECT_EQ(top.GetUpperFreq(1), 0.0);

    // Copies share the constant tables.
    COctaveManager copy = third;
    EXPECT_EQ(copy.GetFreqCount(), 21);
    EXPECT_EQ(copy.GetFreq(20), 10000.0);
}

TEST(GfxOctaveManager, BoundsThatAreNoCentresSelectNothing)
{
    struct Case {
        int domain;
        double lower, upper;
    };
    const Case cases[] = {
        {0, 99.0, 10000.0},  // lower not a centre
        {0, 100.0, 10001.0}, // upper not a centre
        {0, 1000.0, 100.0},  // reversed
        {1, 100.0, 1000.0},  // 100 is no octave centre
        {2, 100.0, 1000.0},  // no table
        {-1, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        COctaveManager m(c.domain, c.lower, c.upper);
        EXPECT_EQ(m.GetFreqCount(), 0) << c.domain << " " << c.lower << " " << c.upper;
        // The requested domain is kept even when no table belongs to it.
        EXPECT_EQ(m.GetDomainType(), c.domain);
        // Where the lower bound is found as a centre, the getters are left unchecked: the
        // selection is empty, but an index is limited by the table's end and not by the selection.
        if (m.GetIndex(c.lower) < 0) {
            // Nothing is read outside the table, even for large indices.
            for (unsigned i : {0u, 1u, 42u, 4000000000u}) {
                // 4000000000 exceeds the largest int and would turn into -294967296 if narrowed to
                // 32 signed bits, so this also covers sign and wrap-around errors in the index
                // sum.
                EXPECT_EQ(m.GetFreq(i), 0.0);
                EXPECT_EQ(m.GetLowerFreq(i), 0.0);
                EXPECT_EQ(m.GetUpperFreq(i), 0.0);
                EXPECT_EQ(m.GetBandWidth(i), 0.0);
                EXPECT_EQ(m.GetFreqAsString(i), "");
            }
        }
    }
    EXPECT_EQ(COctaveManager(2, 0, 0).GetIndex(100.0), -1);
    // The lookup wants an exact centre. 100.5 lies inside the 100 Hz band and still gives -1.
    EXPECT_EQ(COctaveManager(0, 100, 100).GetIndex(100.5), -1);
}

TEST(GfxFreqInfo, FieldsWidthContainsAndEquality)
{
    CFreqInfo band(100, 89.1, 112, 0);
    // The record's width is an int: 22.9 is cut to 22, unlike the table manager's 22.9.
    EXPECT_EQ(band.GetBandWidth(), 22);
    // A band is half-open, [89.1, 112): the lower edge belongs to it and the upper edge belongs to
    // the next band.
    EXPECT_FALSE(band.IsContains(112.0));
    EXPECT_TRUE(band.IsContains(89.1));
    EXPECT_TRUE(band.IsContains(100.0));
    EXPECT_FALSE(band.IsContains(89.0));

    CFreqInfo none;
    EXPECT_EQ(none.GetCenterFreq(), 0.0);
    EXPECT_EQ(none.GetLowerFreq(), 0.0);
    EXPECT_EQ(none.GetUpperFreq(), 0.0);
    // The domain of a default record is 255 and not 0, so it differs from an all-zero record of
    // domain 0.
    EXPECT_EQ(none.GetDomainType(), 255);

    // Truncation toward zero, also for a reversed band.
    EXPECT_EQ(CFreqInfo(0, 10.0, 5.5, 0).GetBandWidth(), -4);
    // The width is held at the largest int, because converting a double that is out of range to
    // int is undefined behaviour.
    EXPECT_EQ(CFreqInfo(0, 0, 1e300, 0).GetBandWidth(), 2147483647);

    CFreqInfo copy(band);
    EXPECT_TRUE(copy == band);
    struct Change {
        void (*apply)(CFreqInfo&);
    };
    // Each entry changes a single field, so an equality test that ignored that field would fail
    // here. The step from 89.1 to 89.2 shows that small differences count too.
    const Change changes[] = {
        {[](CFreqInfo& f) { f.SetCenterFreq(101); }},
        {[](CFreqInfo& f) { f.SetLowerFreq(89.2); }},
        {[](CFreqInfo& f) { f.SetUpperFreq(113); }},
        {[](CFreqInfo& f) { f.SetDomainType(1); }},
    };
    for (const Change& ch : changes) {
        CFreqInfo other(band);
        ch.apply(other);
        EXPECT_FALSE(other.IsEqual(band));
        EXPECT_TRUE(other != band);
        // Assignment has to bring back whichever field was changed, or the next check fails.
        other = band;
        EXPECT_TRUE(other == band);
    }
}

TEST(GfxFreqInfo, RegisteredForCreationByName)
{
    const CRuntimeClass* cls = CRuntimeClass::FromName("CFreqInfo");
    ASSERT_NE(cls, nullptr);
    // Compares addresses: the lookup by name must return the class's own runtime object, not an
    // equal one.
    EXPECT_EQ(cls, RUNTIME_CLASS(CFreqInfo));
    EXPECT_TRUE(cls->IsVersionable());
    // The stored schema is the bare number; whether the class is versionable is asked separately
    // above.
    EXPECT_EQ(cls->StoredSchema(), 0);
    // The caller owns the created object, so it goes straight into a unique_ptr.
    std::unique_ptr<CObject> obj(cls->CreateObject());
    ASSERT_NE(obj, nullptr);
    auto* band = dynamic_cast<CFreqInfo*>(obj.get());
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->GetDomainType(), 255);
}

TEST(GfxFreqInfo, StoredFormAndObjectRecord)
{
    CFreqInfo band(100, 89.1, 112, 0);
    Bytes want;
    PutBand(want, 100, 89.1, 112, 0);
    EXPECT_EQ(Store(band), want);
    EXPECT_EQ(want.size(), 26u);

    // As an object record: new-class tag, schema 0, the name, then the fields.
    Bytes record;
    {
        // The inner scope destroys the archive before the record is compared.
        CArchive ar(record, CArchive::store);
        ar.WriteObject(&band);
    }
    Bytes wantRecord;
    PutU16(wantRecord, 0xFFFF);
    PutU16(wantRecord, 0);
    // The length of "CFreqInfo", which follows without a terminating zero.
    PutU16(wantRecord, 9);
    for (char ch : std::string("CFreqInfo"))
        wantRecord.push_back(static_cast<uint8_t>(ch));
    // The fields are the same 26 bytes that Store gives, so the whole record has 6 + 9 + 26 = 41
    // bytes.
    wantRecord.insert(wantRecord.end(), want.begin(), want.end());
    EXPECT_EQ(record, wantRecord);

    CArchive in(record, CArchive::load);
    CFreqInfo* back = nullptr;
    in >> back;
    // The extraction allocates the object and leaves it to the caller. It is owned before the
    // assertion, so a failing check does not leak it.
    std::unique_ptr<CFreqInfo> owned(back);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(*back == band);
}

TEST(GfxFreqInfo, VersionByteIsNotChecked)
{
    Bytes bytes;
    PutBand(bytes, 1000, 891, 1122, 7);
    // Overwrites the version byte alone. The other 25 bytes stay valid and must load as usual, so
    // a load that refuses unknown versions would fail this test.
    bytes[0] = 9;
    CFreqInfo band;
    Load(band, bytes);
    EXPECT_TRUE(band == CFreqInfo(1000, 891, 1122, 7));
}

// Centres with a tag in the domain byte, to tell equal centres apart.
CFreqInfoList ListOf(const std::vector<std::pair<double, int>>& items)
{
    // The edges at centre -+ 1 are filler; the sort cases compare centres and tags.
    CFreqInfoList list;
    for (const auto& [c, tag] : items)
        list.Add(CFreqInfo(c, c - 1, c + 1, static_cast<unsigned char>(tag)));
    return list;
}

// Reads centre and tag in list order, so a comparison sees both the order and which of two equal
// centres stands where.
std::vector<std::pair<double, int>> ItemsOf(const CFreqInfoList& list)
{
    std::vector<std::pair<double, int>> out;
    for (int i = 0; i < list.GetSize(); ++i)
        out.emplace_back(list.GetCenterFreq(i), list.GetDomainType(i));
    return out;
}

TEST(GfxFreqInfoList, ExchangeSorts)
{
    using Items = std::vector<std::pair<double, int>>;
    struct Case {
        Items in;
        bool ascending;
        Items out;
    };
    // The fourth case follows from comparing position 0 with each later one, then position 1, and
    // so on. With tags as letters, 3a 1 3b 2 becomes 1 3a 3b 2; then 3a meets 2 and they swap,
    // giving 1 2 3b 3a. A stable sort would leave 3a first and fail here.
    const Case cases[] = {
        {{}, true, {}},
        {{{5, 0}}, true, {{5, 0}}},
        {{{125, 0}, {100, 0}, {90, 0}}, true, {{90, 0}, {100, 0}, {125, 0}}},
        // Equal centres are never exchanged with each other, yet a third item can
        // reorder them: the sort is not stable.
        {{{3, 1}, {1, 0}, {3, 2}, {2, 0}}, true, {{1, 0}, {2, 0}, {3, 2}, {3, 1}}},
        {{{3, 1}, {3, 2}}, true, {{3, 1}, {3, 2}}},
        {{{1, 0}, {3, 1}, {2, 0}, {3, 2}}, false, {{3, 1}, {3, 2}, {2, 0}, {1, 0}}},
        {{{1, 0}, {2, 0}, {3, 0}}, false, {{3, 0}, {2, 0}, {1, 0}}},
    };
    for (const Case& c : cases) {
        CFreqInfoList list = ListOf(c.in);
        if (c.ascending)
            list.SortAsc();
        else
            list.SortDesc();
        EXPECT_EQ(ItemsOf(list), c.out);
    }
}

TEST(GfxFreqInfoList, LookupsCopyAndEquality)
{
    CFreqInfoList list;
    list.Add(CFreqInfo(100, 89.1, 112, 0));
    list.Add(CFreqInfo(125, 112, 141, 0));
    list.Add(CFreqInfo(100, 50, 60, 0));  // a duplicate centre with other edges
    // Items 0 and 2 both have centre 100; the first match wins.
    EXPECT_EQ(list.GetIndexOfCenterFreq(100), 0);
    EXPECT_EQ(list.GetIndexOfCenterFreq(160), -1);
    EXPECT_EQ(list.GetIndexOfLowerFreq(112), 1);
    EXPECT_EQ(list.GetIndexOfUpperFreq(60), 2);
    EXPECT_EQ(list.GetIndexOfUpperFreq(61), -1);
    // 112 is the upper edge of item 0 and the lower edge of item 1, and the half-open band gives
    // it to item 1.
    EXPECT_EQ(list.GetIndexOfContains(112), 1);
    // The search does not rely on sorted items: 55 lies in [50, 60) of the last one.
    EXPECT_EQ(list.GetIndexOfContains(55), 2);
    EXPECT_EQ(list.GetIndexOfContains(141), -1);
    EXPECT_EQ(list.GetBandWidth(0), 22);

    CFreqInfoList copy;
    // The target starts with an item of its own, so an assignment that appended would show in the
    // size.
    copy.Add(CFreqInfo(1, 1, 1, 1));
    copy = list;
    EXPECT_EQ(copy.GetSize(), 3);
    EXPECT_TRUE(copy == list);
    // If the copy shared its items with the list, both would change here and still compare equal.
    copy.ElementAt(2).SetLowerFreq(51);
    EXPECT_TRUE(copy != list);
    copy.Copy(list);
    copy.RemoveAt(2);
    EXPECT_FALSE(copy.IsEqual(list)) << "sizes differ";
    // Removing at an index outside the list does nothing.
    copy.RemoveAt(7);
    EXPECT_EQ(copy.GetSize(), 2);
}

TEST(GfxFreqInfoList, StoredFormRoundTrip)
{
    CFreqInfoList list;
    list.Add(CFreqInfo(100, 89.1, 112, 0));
    // 63 Hz after 100 Hz on purpose: the list is stored in its own order and is not sorted on the
    // way. The whole form takes 1 + 4 + 2 * 26 = 57 bytes.
    list.Add(CFreqInfo(63, 44, 88, 1));
    Bytes want;
    PutU8(want, 0);
    PutI32(want, 2);
    PutBand(want, 100, 89.1, 112, 0);
    PutBand(want, 63, 44, 88, 1);
    EXPECT_EQ(Store(list), want);

    CFreqInfoList back;
    // Loading must replace this item, not add to it.
    back.Add(CFreqInfo(1, 1, 1, 1));
    Load(back, want);
    EXPECT_TRUE(back == list);
}

TEST(GfxOctaveManagerEx, BuiltFromTheTableOrAnotherManager)
{
    COctaveManagerEx ex(0, 100.0, 10000.0);
    COctaveManager plain(0, 100.0, 10000.0);
    ASSERT_EQ(ex.GetFreqCount(), 21);
    for (unsigned i = 0; i < 21; ++i) {
        EXPECT_EQ(ex.GetFreq(i), plain.GetFreq(i));
        EXPECT_EQ(ex.GetLowerFreq(i), plain.GetLowerFreq(i));
        EXPECT_EQ(ex.GetUpperFreq(i), plain.GetUpperFreq(i));
        EXPECT_EQ(ex.GetFreqAsString(i), plain.GetFreqAsString(i));
        EXPECT_EQ(ex.GetFreqInfo(i)->GetDomainType(), 0);
    }
    // The list answers with the record's whole-hertz width.
    EXPECT_EQ(ex.GetBandWidth(0), 22.0);
    EXPECT_NEAR(plain.GetBandWidth(0), 22.9, 1e-12);
    // Beyond the list the label is empty (a table manager would read on).
    EXPECT_EQ(ex.GetFreqAsString(21), "");
    // Position in the list, not in the table: 1000 Hz is entry 29, and 29 - 19 = 10.
    EXPECT_EQ(ex.GetIndex(1000.0), 10);
    EXPECT_EQ(ex.GetIndex(1001.0), -1);

    // From a table manager, through a reference and a pointer.
    COctaveManager octave(1, 31.5, 1000.0);
    COctaveManagerEx fromRef(octave);
    COctaveManagerEx fromPtr(&octave);
    EXPECT_EQ(fromRef.GetDomainType(), 1);
    ASSERT_EQ(fromRef.GetFreqCount(), 6);
    for (unsigned i = 0; i < 6; ++i) {
        EXPECT_EQ(fromRef.GetFreq(i), octave.GetFreq(i));
        EXPECT_EQ(fromRef.GetUpperFreq(i), octave.GetUpperFreq(i));
    }
    EXPECT_TRUE(fromPtr == fromRef);

    const COctaveManager* none = nullptr;
    COctaveManagerEx fromNull(none);
    // A null source gives domain -1, which tells it apart from a default manager with domain 3.
    EXPECT_EQ(fromNull.GetDomainType(), -1);
    EXPECT_EQ(fromNull.GetFreqCount(), 0);

    // An empty source manager, also one that answers from an empty list.
    COctaveManagerEx fromEmpty(COctaveManager(0, 99.0, 100.0));
    EXPECT_EQ(fromEmpty.GetFreqCount(), 0);
    COctaveManagerEx emptyEx(0);
    // The cast to the base type selects the constructor that takes a table manager instead of the
    // copy constructor.
    COctaveManagerEx fromEmptyEx(static_cast<const COctaveManager&>(emptyEx));
    EXPECT_EQ(fromEmptyEx.GetFreqCount(), 0);
    EXPECT_EQ(fromEmptyEx.GetDomainType(), 0);

    // Bounds that are no centres, a reversed range and a domain without table.
    for (const COctaveManagerEx& empty :
         {COctaveManagerEx(0, 99.0, 1000.0), COctaveManagerEx(0, 1000.0, 100.0),
          COctaveManagerEx(4, 100.0, 1000.0), COctaveManagerEx()}) {
        EXPECT_EQ(empty.GetFreqCount(), 0);
        EXPECT_EQ(empty.GetFreqAsString(0), "");
    }
    EXPECT_EQ(COctaveManagerEx().GetDomainType(), 3);
}

TEST(GfxOctaveManagerEx, EditingKeepsTheListSorted)
{
    COctaveManagerEx m(0);
    m.AddFreqInfo(125, 112, 141, 0);
    m.AddFreqInfo(CFreqInfo(100, 89.1, 112, 0));
    m.AddFreqInfo(90, 80, 100, 0);
    ASSERT_EQ(m.GetFreqCount(), 3);
    // The bands were added as 125, 100, 90, the reverse of the order expected here.
    EXPECT_EQ(m.GetFreq(0), 90.0);
    EXPECT_EQ(m.GetFreq(1), 100.0);
    EXPECT_EQ(m.GetFreq(2), 125.0);

    m.AddFreqInfo(100, 89.1, 112, 0);  // duplicates are allowed
    EXPECT_EQ(m.GetFreqCount(), 4);

    // The argument's type picks the overload: a double is a centre to look up, an unsigned value
    // is a position. The suffix in 0u therefore matters.
    ASSERT_NE(m.GetFreqInfo(125.0), nullptr);
    EXPECT_EQ(m.GetFreqInfo(125.0)->GetUpperFreq(), 141.0);
    EXPECT_EQ(m.GetFreqInfo(126.0), nullptr);
    EXPECT_EQ(m.GetFreqInfo(0u)->GetCenterFreq(), 90.0);

    // The list is 90, 100, 100, 125 at this point, and one of the two equal centres must survive.
    m.RemoveFreqInfo(100.0);
    EXPECT_EQ(m.GetFreqCount(), 3);
    EXPECT_EQ(m.GetFreq(1), 100.0) << "only the first match goes";
    m.RemoveFreqInfo(0u);
    EXPECT_EQ(m.GetFreq(0), 100.0);
    // A centre that is not in the list and a position past its end are both ignored, leaving 100
    // and 125.
    m.RemoveFreqInfo(555.0);
    m.RemoveFreqInfo(9u);
    EXPECT_EQ(m.GetFreqCount(), 2);
    EXPECT_EQ(m.GetFreqInfoList()->GetSize(), 2);
}

TEST(GfxOctaveManagerEx, CopyAndEquality)
{
    COctaveManagerEx a(0, 100.0, 1000.0);
    COctaveManagerEx b(a);
    EXPECT_TRUE(b == a);
    // Entries 19 to 29, both included.
    EXPECT_EQ(b.GetFreqCount(), 11);
    // Deep copy: changing the copy leaves the original.
    b.RemoveFreqInfo(0u);
    EXPECT_EQ(a.GetFreqCount(), 11);
    EXPECT_TRUE(b != a);
    b = a;
    EXPECT_TRUE(b.IsEqual(a));

    // The domain takes part; the selected indices do not.
    COctaveManagerEx other(1);
    // The list is reached through a writable pointer, so both managers now hold equal bands and
    // differ in the domain alone.
    other.GetFreqInfoList()->Copy(*a.GetFreqInfoList());
    EXPECT_FALSE(other.IsEqual(a));
    COctaveManagerEx sameList(0);
    sameList.GetFreqInfoList()->Copy(*a.GetFreqInfoList());
    EXPECT_TRUE(sameList.IsEqual(a));

    const COctaveManagerEx* pa = &a;
    COctaveManagerEx c(pa);
    EXPECT_TRUE(c == a);
}

Bytes ManagerBytes()
{
    // COctaveManagerEx (0, 100, 125): domain 0, table indices 19 and 20 of 43 bands.
    Bytes b;
    // Version byte, domain, first and last table index and table size come first, 17 bytes in all.
    // The rest is the stored form of the list, with a version byte of its own.
    PutU8(b, 0);
    PutI32(b, 0);
    PutI32(b, 19);
    PutI32(b, 20);
    PutI32(b, 43);
    PutU8(b, 0);
    PutI32(b, 2);
    PutBand(b, 100, 89.1, 112, 0);
    PutBand(b, 125, 112, 141, 0);
    return b;
}

TEST(GfxOctaveManagerEx, StoredFormRoundTrip)
{
    COctaveManagerEx m(0, 100.0, 125.0);
    const Bytes bytes = Store(m);
    EXPECT_EQ(bytes, ManagerBytes());

    // Starts with another domain and 14 bands, so anything the load failed to replace would show.
    COctaveManagerEx back(1, 2.0, 16000.0);
    Load(back, bytes);
    EXPECT_TRUE(back.IsEqual(m));
    EXPECT_EQ(back.GetDomainType(), 0);
    EXPECT_EQ(back.GetFreqCount(), 2);
    EXPECT_EQ(back.GetFreqAsString(1), "125");
    // Loaded without tables, it still stores the same bytes.
    EXPECT_EQ(Store(back), bytes);

    // A manager edited by hand keeps its records exactly.
    COctaveManagerEx edited(7);
    // Domain 7 has no table, the record's domain 200 needs the full unsigned byte, and the
    // negative centre added next has to sort in front.
    edited.AddFreqInfo(1234.5, 1000.25, 1500.75, 200);
    edited.AddFreqInfo(-3.0, -4.0, 1e300, 0);
    COctaveManagerEx again;
    Load(again, Store(edited));
    EXPECT_TRUE(again == edited);
    EXPECT_EQ(again.GetDomainType(), 7);
}

TEST(GfxOctaveManagerEx, ShortOrCorruptBytesFailAndChangeNothing)
{
    const Bytes good = ManagerBytes();
    // Differs from the stored manager in domain and band count, so a partly applied load cannot go
    // unnoticed.
    const COctaveManagerEx before(1, 31.5, 1000.0);
    // Cut at every length below the whole.
    for (size_t n = 0; n < good.size(); ++n) {
        COctaveManagerEx m(before);
        // The longest cut lacks just the last domain byte, so all earlier fields have been read
        // when the load fails.
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_THROW(Load(m, cut), CArchiveException) << "cut at " << n;
        // This demands that a load reads everything before it changes the object; assigning field
        // by field would leave a mixture behind.
        EXPECT_TRUE(m == before) << "cut at " << n;
        EXPECT_EQ(m.GetFreqCount(), 6);
    }
    // Item counts that the bytes cannot hold, or negative ones.
    const size_t countAt = 1 + 16 + 1;
    // As signed numbers these are -1, the largest int, the smallest int, and 3. The last looks
    // plausible but is one more than the two records present, so it fails while reading items.
    for (uint32_t count : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 3u}) {
        Bytes bad = good;
        for (int k = 0; k < 4; ++k)
            bad[countAt + k] = static_cast<uint8_t>(count >> (8 * k));
        COctaveManagerEx m(before);
        EXPECT_THROW(Load(m, bad), CArchiveException) << std::hex << count;
        EXPECT_TRUE(m == before);
        CFreqInfoList list;
        list.Add(CFreqInfo(63, 44, 88, 1));
        const CFreqInfoList listBefore(list);
        // Starting one byte before the count gives the list form with its version byte, so the
        // list is tested without the manager around it.
        EXPECT_THROW(Load(list, Bytes(bad.begin() + countAt - 1, bad.end())), CArchiveException);
        EXPECT_TRUE(list == listBefore) << std::hex << count;
    }
    // The list form and the record form on their own, cut at every length.
    const Bytes listBytes(good.begin() + countAt - 1, good.end());
    for (size_t n = 0; n < listBytes.size(); ++n) {
        CFreqInfoList list;
        list.Add(CFreqInfo(63, 44, 88, 1));
        const CFreqInfoList listBefore(list);
        EXPECT_THROW(Load(list, Bytes(listBytes.begin(), listBytes.begin() + n)),
                     CArchiveException)
            << "list cut at " << n;
        EXPECT_TRUE(list == listBefore) << "list cut at " << n;
    }
    Bytes record;
    PutBand(record, 100, 89.1, 112, 0);
    for (size_t n = 0; n < record.size(); ++n) {
        CFreqInfo band(63, 44, 88, 1);
        EXPECT_THROW(Load(band, Bytes(record.begin(), record.begin() + n)), CArchiveException)
            << "record cut at " << n;
        EXPECT_TRUE(band == CFreqInfo(63, 44, 88, 1)) << "record cut at " << n;
    }
}

TEST(GfxFreqInfoList, IndexOutsideTheListReadsNothing)
{
    // A caller's stray index answers as a default record and never reads past the array
    // (the sanitizer build would report it).
    CFreqInfoList list;
    list.Add(CFreqInfo(100, 89.1, 112, 0));
    list.Add(CFreqInfo(125, 112, 141, 0));
    // -1 and 2 are the nearest indices outside the valid 0 and 1; the extremes catch checks that
    // overflow.
    for (int i : {-1, 2, 3, 1000, std::numeric_limits<int>::min(),
                  std::numeric_limits<int>::max()}) {
        EXPECT_EQ(list.GetCenterFreq(i), 0.0) << i;
        EXPECT_EQ(list.GetLowerFreq(i), 0.0) << i;
        EXPECT_EQ(list.GetUpperFreq(i), 0.0) << i;
        EXPECT_EQ(list.GetDomainType(i), 255) << i;
        EXPECT_EQ(list.GetBandWidth(i), 0) << i;
        // These three give access to an item itself and have none to offer, so they throw where
        // the value getters fall back to defaults.
        EXPECT_THROW(list.GetAt(i), std::out_of_range) << i;
        EXPECT_THROW(list.ElementAt(i), std::out_of_range) << i;
        EXPECT_THROW(list[i], std::out_of_range) << i;
    }
    // Inside the list the same getters answer with the item.
    EXPECT_EQ(list.GetUpperFreq(1), 141.0);
    EXPECT_EQ(list[1].GetLowerFreq(), 112.0);

    COctaveManagerEx m(0, 100.0, 125.0);
    ASSERT_EQ(m.GetFreqCount(), 2);
    // As a signed index the last two values are negative, so a check against the upper end alone
    // would let them through.
    for (unsigned i : {2u, 3u, 0x80000000u, 4000000000u}) {
        EXPECT_EQ(m.GetFreq(i), 0.0) << i;
        EXPECT_EQ(m.GetLowerFreq(i), 0.0) << i;
        EXPECT_EQ(m.GetUpperFreq(i), 0.0) << i;
        EXPECT_EQ(m.GetBandWidth(i), 0.0) << i;
        // Unlike the list's GetAt, the manager reports a bad position with a null pointer, which
        // callers must test.
        EXPECT_EQ(m.GetFreqInfo(i), nullptr) << i;
    }
    ASSERT_NE(m.GetFreqInfo(1u), nullptr);
    EXPECT_EQ(m.GetFreqInfo(1u)->GetCenterFreq(), 125.0);
    // An empty manager as well.
    COctaveManagerEx empty;
    EXPECT_EQ(empty.GetFreq(0), 0.0);
    EXPECT_EQ(empty.GetFreqInfo(0u), nullptr);
}

}  // namespace
