// Numeric functions of CGfxCalc against values computed outside this code.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "gfx/gfxcalc.h"

namespace {

using Complex = std::complex<double>;

// Reaches the protected means through the class itself.
struct CalcProbe : CGfxCalc {
    using CGfxCalc::ArithmeticMean;
    using CGfxCalc::GeometricMean;
};

// Kind 0 is the arithmetic mean and kind 1 the geometric one. The seven values sum to 34.8, and
// 34.8 / 7 = 4.9714. The protected functions must agree with GetAverage.
TEST(GfxCalcStatistics, MeansAndDeviationMatchNumpy)
{
    // reference: numpy.mean, scipy.stats.gmean, numpy.std(ddof=1) (numpy 1.24, scipy 1.10)
    const double x[] = {3.2, 7.5, 1.1, 9.8, 4.4, 6.05, 2.75};
    EXPECT_NEAR(CGfxCalc::GetAverage(x, 7, 0), 4.971428571428571, 1e-14);
    EXPECT_NEAR(CGfxCalc::GetAverage(x, 7, 1), 4.083691855364348, 1e-14);
    EXPECT_NEAR(CalcProbe::ArithmeticMean(x, 7), 4.971428571428571, 1e-14);
    EXPECT_NEAR(CalcProbe::GeometricMean(x, 7), 4.083691855364348, 1e-14);
    // The caller supplies the centre, and the sum of squares is divided by n - 1, here 6. The mean
    // is passed first, then a centre far from the data, with a looser tolerance because large
    // squares cancel.
    EXPECT_NEAR(CGfxCalc::CalcStandardDeviation(x, 7, 4.971428571428571), 3.007193755931647,
                1e-13);
    // The corrected sum of squares does not depend on the centre it is taken about.
    EXPECT_NEAR(CGfxCalc::CalcStandardDeviation(x, 7, 100.0), 3.007193755931647, 1e-10);
}

TEST(GfxCalcStatistics, NoValueForEmptyInputOrUnknownKind)
{
    const double x[] = {1.0, 2.0};
    // An empty input has no mean for the valid kinds 0 and 1 either, so the count matters whatever
    // the kind is.
    for (int kind : {0, 1, 2, -1})
        EXPECT_EQ(CGfxCalc::GetAverage(x, 0, kind), GFX_NO_VALUE) << "kind " << kind;
    EXPECT_EQ(CGfxCalc::GetAverage(x, 2, 2), GFX_NO_VALUE);
    // A negative count is treated like an empty input, not as a huge unsigned one.
    EXPECT_EQ(CGfxCalc::GetAverage(x, -3, 0), GFX_NO_VALUE);
    // A single value leaves n - 1 = 0 as the divisor, so there is no deviation to return.
    EXPECT_EQ(CGfxCalc::CalcStandardDeviation(x, 1, 1.0), GFX_NO_VALUE);
    // The sentinel is minus the largest float, as a double.
    EXPECT_EQ(GFX_NO_VALUE, -static_cast<double>(3.4028234663852886e38f));
    // The sentinel is about -3.4028e38, so a comparison with the rounded limit -3.4e38 also
    // recognises it.
    EXPECT_LE(GFX_NO_VALUE, -3.4e38);
}

// The values sit in x[1] to x[10], so the count passed is 10 for an array of 11. The -99 in x[0]
// would become the minimum if it were read.
TEST(GfxCalcStatistics, HistogramMatchesNumpy)
{
    // reference: numpy.histogram(x, bins, range=(min, max * 1.01)) (numpy 1.24)
    const double x[] = {-99.0, 0.37, 1.9, 2.25, 3.61, 4.02, 4.8, 5.55, 6.2, 7.0, 7.93};
    struct Case {
        int bins;
        std::vector<int> counts;
        double width;
    };
    // With 3 bins the width is (7.93 * 1.01 - 0.37) / 3 = 2.5464, which puts the edges at 2.916
    // and 5.463 and gives 3, 3 and 4 values. Stretching the maximum to 8.0093 keeps 7.93 inside
    // the last bin instead of on its upper edge.
    const Case cases[] = {
        {3, {3, 3, 4}, 2.5464333333333333},
        {4, {3, 2, 2, 3}, 1.9098249999999997},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that the function clears the bins itself; counts added to the old
        // contents would come out one too low.
        std::vector<int> counts(c.bins, -1);
        double width = 0.0;
        double minimum = 0.0;
        CGfxCalc::Histgram(x, 10, counts.data(), c.bins, width, minimum);
        EXPECT_EQ(counts, c.counts) << c.bins << " bins";
        EXPECT_NEAR(width, c.width, 1e-14);
        EXPECT_EQ(minimum, 0.37) << "x[0] is not a value";
    }
    // Worked example: 1..4 into 2 bins.
    const double y[] = {0.0, 1.0, 2.0, 3.0, 4.0};
    int counts[2] = {-1, -1};
    double width = 0.0;
    double minimum = 0.0;
    // The range runs from 1 to 4 * 1.01 = 4.04, so the width is 3.04 / 2 = 1.52 and the inner edge
    // is 2.52. That leaves 1 and 2 in the first bin, 3 and 4 in the second.
    CGfxCalc::Histgram(y, 4, counts, 2, width, minimum);
    EXPECT_NEAR(width, 1.52, 1e-15);
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 2);
}

TEST(GfxCalcStatistics, LeastSquaresLineMatchesPolyfit)
{
    // reference: numpy.polyfit(x, y, 1) (numpy 1.24)
    const double x[] = {1.0, 2.0, 3.5, 5.0, 7.25, 8.0};
    const double y[] = {2.1, 3.9, 7.2, 9.8, 15.1, 16.4};
    double a = 0.0;
    double b = 0.0;
    // The line is y = a + b * x, so a is the intercept and b the slope, while polyfit lists the
    // slope first. Unlike Histgram, the fit reads from index 0. Check: 9.0833 - 2.06805 * 4.4583 =
    // -0.1367.
    CGfxCalc::LSMFit(x, y, 6, a, b);
    EXPECT_NEAR(b, 2.0680537266262844, 1e-13);
    EXPECT_NEAR(a, -0.13673953120884727, 1e-13);
}

TEST(GfxCalcDecibel, PressureAndEnergyLevels)
{
    // The energy table below uses the same struct; its ref is 0 there and is not passed on.
    struct Case {
        double p, ref, expected;
    };
    // reference: 20 * numpy.log10(p / ref) (numpy 1.24); non-positive p has no level.
    const Case pressure[] = {
        {2e-5, 2e-5, 0.0},
        {2e-4, 2e-5, 20.0},
        {0.3, 2e-5, 83.52182518111363},
        {0.0, 2e-5, GFX_NO_VALUE},
        {-1.0, 2e-5, GFX_NO_VALUE},
        {std::nan(""), 2e-5, GFX_NO_VALUE},
    };
    // Next to the sentinel a tolerance of 1e-12 is far below the spacing of doubles, so those
    // cases demand the exact value. A NaN input has to give the sentinel too, because a NaN result
    // would fail the comparison.
    for (const Case& c : pressure)
        EXPECT_NEAR(CGfxCalc::GetPressureDecibel(c.p, c.ref), c.expected, 1e-12) << c.p;

    // reference: 10 * numpy.log10(|e|)
    const Case energy[] = {
        {-100.0, 0, 20.0},
        {100.0, 0, 20.0},
        {123.4, 0, 20.913151596972227},
        {0.0, 0, GFX_NO_VALUE},
        {std::nan(""), 0, GFX_NO_VALUE},
    };
    // The level is taken from the absolute value, so -100 and 100 both give 10 * log10(100) = 20.
    // Only zero and NaN have no level in this table.
    for (const Case& c : energy)
        EXPECT_NEAR(CGfxCalc::GetEnergyDecibel(c.p), c.expected, 1e-12) << c.p;
}

// A leading *=, /=, += or -= changes the value in place; other non-empty text is read as a number
// and assigned. So "-2" assigns -2 and does not subtract.
TEST(GfxCalcOperation, TextualUpdates)
{
    struct Case {
        const char* op;
        double expected;
    };
    // Text without a readable number counts as 0: "+=" adds nothing, while "abc" and "=5" assign
    // 0. Only the empty string leaves the value alone. Blanks before the number are skipped, and
    // characters after it, as in "*=2x", are ignored.
    const Case cases[] = {
        {"*=2", 6.0},     {"/=4", 0.75},   {"+=2.5", 5.5}, {"-=1.5", 1.5},
        {"+=", 3.0},      {"7", 7.0},      {" 4", 4.0},    {"+=  2", 5.0},
        {"", 3.0},        {"abc", 0.0},    {"=5", 0.0},    {"*=2x", 6.0},
        {"-2", -2.0},     {"1e3", 1000.0},
    };
    for (const Case& c : cases) {
        // Each case starts again from 3, so "/=4" gives 0.75 whatever ran before it.
        double v = 3.0;
        CGfxCalc::Operation(v, c.op);
        EXPECT_EQ(v, c.expected) << '"' << c.op << '"';
    }
}

// A reader that followed the locale would stop at the point: "*=2.5" would multiply by 2 and give
// 6, and "0.125" would assign 0.
TEST(GfxCalcOperation, NumbersReadWithAPointUnderADecimalCommaLocale)
{
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The string is copied because a later setlocale call may overwrite the one returned here.
    const std::string saved = old ? old : "C";
    // A failed setlocale changes nothing, so the skip has no locale to restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    double scaled = 3.0;
    CGfxCalc::Operation(scaled, "*=2.5");
    double assigned = 3.0;
    CGfxCalc::Operation(assigned, "0.125");
    // The locale belongs to the whole process, so it is put back as soon as both updates are done.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(scaled, 7.5);
    EXPECT_EQ(assigned, 0.125);
}

// The half width is window / 2, and each average covers 2 * half + 1 values. The first and last
// half values have no full window and stay as they were.
TEST(GfxCalcMovingAverage, CentredWindowKeepsTheEnds)
{
    // Linear data are unchanged by any centred average.
    {
        double v[] = {1, 2, 3, 4, 5};
        int half = -1, second = -1;
        CGfxCalc::MovingAverage(v, 5, 3, half, second);
        EXPECT_EQ(std::vector<double>(v, v + 5), (std::vector<double>{1, 2, 3, 4, 5}));
        EXPECT_EQ(half, 1);
        EXPECT_EQ(second, 0);
    }
    // reference: numpy.convolve(v, ones(w) / w, "valid") (numpy 1.24). An even window
    // averages one value more: window 2 is the 3-point average.
    struct Case {
        int window;
        int half;
        std::vector<double> expected;
    };
    // The array is averaged in place but from its original values. For window 3, index 2 is (4 + 2
    // + 8) / 3 = 4.667; using the new 2.333 in place of 4 would give 4.111. For window 5, index 2
    // is (1 + 4 + 2 + 8 + 5) / 5 = 4, and two values at each end are kept.
    const Case cases[] = {
        {2, 1, {1, 2.333333333333333, 4.666666666666666, 5.0, 6.666666666666666, 5.0,
                5.333333333333333, 6}},
        {3, 1, {1, 2.333333333333333, 4.666666666666666, 5.0, 6.666666666666666, 5.0,
                5.333333333333333, 6}},
        {5, 2, {1, 4, 4.0, 5.2, 5.0, 5.8, 3, 6}},
    };
    for (const Case& c : cases) {
        std::vector<double> v = {1, 4, 2, 8, 5, 7, 3, 6};
        // The start value -1 cannot be a half width, so a missing write would show.
        int half = -1, second = -1;
        CGfxCalc::MovingAverage(v.data(), 8, c.window, half, second);
        EXPECT_EQ(half, c.half);
        for (size_t i = 0; i < v.size(); ++i)
            EXPECT_NEAR(v[i], c.expected[i], 1e-14) << "window " << c.window << " i " << i;
    }
    // Below a window of 2 nothing happens and neither output is written.
    double v[] = {1, 9, 1};
    // A caller that passes a window below 2 must not rely on these two, so they start from a
    // recognisable value.
    int half = -7, second = -7;
    CGfxCalc::MovingAverage(v, 3, 1, half, second);
    EXPECT_EQ(v[1], 9.0);
    EXPECT_EQ(half, -7);
    EXPECT_EQ(second, -7);
}

// The root with a real part of zero or more is returned: (2 + i)^2 = 3 + 4i, and for -3 - 4i it is
// 1 - 2i, not -1 + 2i. The parts of 1e200 and 1e-300 have squares outside the range of double, so
// a plain modulus would give infinity or zero.
TEST(GfxCalcComplex, SquareRootBranches)
{
    struct Case {
        Complex z, expected;
    };
    // reference: numpy.sqrt (numpy 1.24) where the branches agree.
    const Case cases[] = {
        {{3, 4}, {2, 1}},
        {{-3, -4}, {1, -2}},
        {{2.5, -0.5}, {1.5889477267670564, -0.1573368310288351}},
        {{-7, 1e-3}, {0.00018898223602251607, 2.6457513178139562}},
        {{1e200, 1e200}, {1.09868411346781e+100, 4.550898605622274e+99}},
        {{1e-300, 1e-300}, {1.09868411346781e-150, 4.5508986056222734e-151}},
        {{-4, 0}, {0, 2}},
        {{0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        const Complex r = CGfxCalc::Csqrt(c.z);
        // The tolerance scales with the size of the root, since the cases run from 1e-150 to
        // 1e100. For z = 0 it becomes zero, so that result must be exact.
        EXPECT_NEAR(r.real(), c.expected.real(), 1e-15 * std::abs(c.expected)) << c.z;
        EXPECT_NEAR(r.imag(), c.expected.imag(), 1e-15 * std::abs(c.expected)) << c.z;
    }
    // On the cut with a negative zero imaginary part the standard library gives -2i;
    // here only a strictly negative imaginary part selects the lower half.
    const Complex onCut(-4.0, -0.0);
    // The library result is checked as well, so the difference described above is tested and not
    // just claimed.
    EXPECT_EQ(std::sqrt(onCut).imag(), -2.0);
    // The test -0.0 < 0 is false, so negative zero counts as the upper side of the cut.
    EXPECT_EQ(CGfxCalc::Csqrt(onCut).imag(), 2.0);
    EXPECT_EQ(CGfxCalc::Csqrt(onCut).real(), 0.0);
}

TEST(GfxCalcComplex, ModulusExponentialConjugate)
{
    // reference: numpy.abs, numpy.exp (numpy 1.24)
    EXPECT_EQ(CGfxCalc::Cabs({3, 4}), 5.0);
    // One part is zero here and the other is negative, then the other way round, so neither order
    // nor sign may matter.
    EXPECT_EQ(CGfxCalc::Cabs({0, -7}), 7.0);
    EXPECT_EQ(CGfxCalc::Cabs({-2, 0}), 2.0);
    // Squares of these parts would overflow or vanish.
    EXPECT_NEAR(CGfxCalc::Cabs({1e300, 1e300}), 1.4142135623730952e+300, 1e285);
    // These parts are subnormal, and the tolerance 1e-323 is only two steps of the smallest
    // double.
    EXPECT_NEAR(CGfxCalc::Cabs({-2.5e-310, 1e-310}), 2.69258240356727e-310, 1e-323);

    // Cexp is e^x * (cos y + i sin y): for 1 + 2i that is 2.71828 * -0.41615 = -1.1312 in the real
    // part.
    const Complex e1 = CGfxCalc::Cexp({1, 2});
    EXPECT_NEAR(e1.real(), -1.1312043837568135, 1e-15);
    EXPECT_NEAR(e1.imag(), 2.4717266720048188, 1e-15);
    const Complex e2 = CGfxCalc::Cexp({-0.5, 3});
    EXPECT_NEAR(e2.real(), -0.6004608020736252, 1e-15);
    EXPECT_NEAR(e2.imag(), 0.08559361158720341, 1e-15);

    EXPECT_EQ(CGfxCalc::Conjg({1.5, -2.5}), Complex(1.5, 2.5));
}

// The last argument counts intervals, so n needs n + 1 values. For the squares the rule gives (0 +
// 4 * 1 + 2 * 4 + 4 * 9 + 16) / 3 = 64 / 3, which is also the exact integral.
TEST(GfxCalcSimpson, CompositeRule)
{
    const double squares[] = {0, 1, 4, 9, 16};
    EXPECT_NEAR(CGfxCalc::Simpson(squares, 1.0, 4), 64.0 / 3.0, 1e-13);
    // With 3 or 0 intervals the result is a plain 0.0, not GFX_NO_VALUE, so a caller cannot tell
    // it from a true zero integral.
    EXPECT_EQ(CGfxCalc::Simpson(squares, 1.0, 3), 0.0);
    EXPECT_EQ(CGfxCalc::Simpson(squares, 1.0, 0), 0.0);

    // reference: scipy.integrate.simpson(sin(t), t) on 11 points over [0, pi] (scipy 1.10)
    const double h = 0.3141592653589793;
    std::vector<double> y(11);
    for (int i = 0; i <= 10; ++i)
        y[i] = std::sin(i * h);
    // The exact integral is 2. The reference keeps the rule's own error of about 1.1e-4, so a more
    // accurate method would fail here.
    EXPECT_NEAR(CGfxCalc::Simpson(y.data(), h, 10), 2.0001095173150043, 1e-13);

    // An odd n leaves out y[n - 1]: poison it to show that it is not read.
    const double odd[] = {1, 1, 1, 1, 1e9, 1};
    // The weights are 1, 4, 2, 4 for the first four values and 1 for y[5], giving 12 / 3 = 4.
    // Reading y[4] would push the sum past 1e9.
    EXPECT_NEAR(CGfxCalc::Simpson(odd, 1.0, 5), (1 + 4 * 2 + 2 * 1 + 1) / 3.0, 1e-12);
}

// The order of v is the order of the output arguments of cbessel and of kBesselNames, and all
// three must change together. Within a row J0' = -J1 and Y0' = -Y1, which helps when checking a
// new entry.
struct BesselCase {
    Complex z;
    Complex v[8];  // J0, J0', J1, J1', Y0, Y0', Y1, Y1'
};

// reference: scipy.special jv, jvp, yv, yvp (scipy 1.10.1); |z| <= 12 takes the power
// series, larger |z| the asymptotic expansion.
const BesselCase kBessel[] = {
    {{1, 0}, {{0.76519768655796661, 0}, {-0.44005058574493355, 0}, {0.44005058574493355, 0}, {0.32514710081303305, -7.0358092516364038e-18}, {0.088256964215676997, 0}, {0.78121282130028891, -0}, {-0.78121282130028891, 0}, {0.86946978551596588, 0}}},
    {{0.5, 0}, {{0.93846980724081297, 0}, {-0.2422684576748739, 0}, {0.2422684576748739, 0}, {0.45393289189106517, -1.8739559684853101e-18}, {-0.44451873350670656, 0}, {1.4714723926702433, -0}, {-1.4714723926702433, 0}, {2.4984260518337797, 0}}},
    {{2.5, 1}, {{-0.18195629418219708, -0.55228172154450039}, {-0.66689118688055737, 0.28767279255587141}, {0.66689118688055737, -0.28767279255587141}, {-0.37223976654709667, -0.36109921557619212}, {0.72683963867588586, -0.19655588855784387}, {-0.2999196170857199, -0.47661792944711051}, {0.2999196170857199, 0.47661792944711051}, {0.55767867699845008, -0.31953867566571376}}},
    {{3, -2}, {{-1.2492348796074222, 0.94798379205773509}, {-0.78014884857925404, -1.2609820602388484}, {0.78014884857925404, 1.2609820602388484}, {-1.2352719892428119, 0.53696503222119263}, {1.0008031965548905, 1.2314416093034275}, {-1.2858493414635994, 0.72508125324193939}, {1.2858493414635994, -0.72508125324193939}, {0.59251777110299231, 1.2009450767494751}}},
    {{0, 0.75}, {{1.1456467780440014, 0}, {-2.4614939067822089e-17, -0.40199246158092222}, {2.4614939067822089e-17, 0.40199246158092222}, {0.60965682926943843, 0}, {-0.38870884257943, 1.1456467780440014}, {0.40199246158092228, -0.60452170072213929}, {-0.40199246158092228, 0.60452170072213929}, {-1.1947377768756158, 0.60965682926943843}}},
    {{11.9, 0}, {{0.025049441699589822, 1.9096789991883124e-17}, {0.22898324966192402, 1.6054738237314778e-16}, {-0.22898324966192402, -1.6054738237314778e-16}, {0.044291731587146457, 3.3766417097848629e-17}, {-0.22983321394337505, 0}, {0.034711498334030588, -0}, {-0.034711498334030588, 0}, {-0.22691628131026326, 0}}},
    {{7, 7}, {{133.40580687703755, -43.397051388005721}, {-46.798235328320366, -127.04731345664075}, {46.798235328320366, 127.04731345664075}, {120.98826767811175, -49.129128397171463}, {43.396947665001868, 133.40560249173376}, {127.04752870769062, -46.798335691114133}, {-127.04752870769062, 46.798335691114133}, {49.129032880471613, 120.98804074896196}}},
    {{-2, 1}, {{0.18785372808246167, 0.64616943515398051}, {0.79062339255342839, 0.079932694167775889}, {-0.79062339255342839, -0.079932694167775889}, {-0.11240909010535445, 0.45607167897618461}, {-0.49188774989796719, 0.30006890587852963}, {-0.17618082615602448, 0.98183994334000324}, {0.17618082615602448, -0.98183994334000324}, {-0.2250474307675569, -0.057430906226266676}}},
    {{-2, -1}, {{0.18785372808246167, -0.64616943515398051}, {0.79062339255342839, -0.079932694167775889}, {-0.79062339255342839, 0.079932694167775889}, {-0.11240909010535445, -0.45607167897618461}, {-0.49188774989796719, -0.30006890587852963}, {-0.17618082615602448, -0.98183994334000324}, {0.17618082615602448, 0.98183994334000324}, {-0.2250474307675569, 0.057430906226266676}}},
    {{-3.5, 0.25}, {{-0.39328978333548442, 0.034360649389146819}, {0.13757077795128259, 0.10574888323863338}, {-0.13757077795128259, -0.10574888323863338}, {-0.43024901192592752, 0.0015067378502199164}, {0.12253960674205411, -0.68299560462743025}, {0.2111523117028978, 0.25727449512339295}, {-0.2111523117028978, -0.25727449512339295}, {0.067740462199573387, -0.7604168278442911}}},
    {{20, 0}, {{0.16702466434058325, -1.8559531914481673e-16}, {-0.066833124175849912, 7.8356320669537523e-17}, {0.066833124175849912, -7.8356320669537523e-17}, {0.16368300813179074, -1.8188212054033728e-16}, {0.062640596809383817, 0}, {0.16551161436252126, -0}, {-0.16551161436252126, 0}, {0.07091617752750988, 0}}},
    {{12.5, 0}, {{0.14688405470042104, -5.110208366525053e-17}, {0.16548380461475978, -6.7706039197359327e-17}, {-0.16548380461475978, 6.7706039197359327e-17}, {0.16012275906960183, -5.5707929954510508e-17}, {-0.17121430684466929, 0}, {0.15383825653750119, -0}, {-0.15383825653750119, 0}, {-0.15890724632166919, 0}}},
    {{15, 3}, {{-0.34295523984208764, -2.017553729773522}, {-2.0047358030040581, 0.40624621267347694}, {2.0047358030040581, -0.40624621267347694}, {-0.46625566038499555, -1.9658105648200419}, {2.0276874711240138, -0.34325081644261274}, {-0.40627105332675617, -1.9945229184589381}, {0.40627105332675617, 1.9945229184589381}, {1.9760736482382097, -0.46589624642938121}}},
    {{40, 0}, {{0.0073668905842372906, 5.9089018400459992e-18}, {-0.12603831803758497, 1.4656515041639455e-17}, {0.12603831803758497, -1.4656515041639455e-17}, {0.0042159326332976647, 4.9398961483870796e-18}, {0.12593641705826097, 0}, {0.0057935058215496374, -0}, {-0.0057935058215496374, 0}, {0.12608125470379972, 0}}},
    {{36, -2}, {{-0.38864651608204398, -0.30398869356022862}, {0.31970138745309401, -0.3696009047066931}, {-0.31970138745309401, 0.3696009047066931}, {-0.37922463011456342, -0.31373194724833231}, {-0.31452085555449516, 0.37407560569529519}, {-0.38403871747082197, -0.30895856512391712}, {0.38403871747082197, 0.30895856512391712}, {-0.32468045301503501, 0.36492900124960082}}},
    {{60, 0}, {{-0.091471804089061887, -1.3877787807814457e-17}, {-0.046598383758166322, -6.1611887620969429e-19}, {0.046598383758166322, 6.1611887620969429e-19}, {-0.092248443818364653, -1.0408340855860843e-17}, {0.047358952209449391, 0}, {-0.091869609369866878, 0}, {0.091869609369866878, 0}, {0.045827792053284938, 0}}},
    {{80, 1}, {{-0.10720457325742309, 0.066035484381652215}, {0.087001607353864488, 0.081002541056464233}, {-0.087001607353864488, -0.081002541056464233}, {-0.10610456839421958, 0.06703426608406797}, {-0.0863351424369459, -0.081422008307246774}, {-0.10666078473699096, 0.066538870633785857}, {0.10666078473699096, -0.066538870633785857}, {-0.087657798882552124, -0.080573739218754353}}},
    {{-20, 0.5}, {{0.18790281144367726, 0.034997465487194429}, {0.076405194432986767, -0.085197118731814278}, {-0.076405194432986767, 0.085197118731814278}, {0.18397850801325716, 0.039159213838024648}, {0.0017167321090530152, 0.2896431670584193}, {-0.015722133869085941, 0.1156924628720935}, {0.015722133869085941, -0.1156924628720935}, {0.002646873043013703, 0.28388179743816361}}},
    {{-13, -4}, {{5.7900774651810831, 1.2417037619915385}, {-1.0255226189704691, 5.7715290845832738}, {1.0255226189704691, -5.7715290845832738}, {5.7373513987393689, 0.81396339131335238}, {1.239776463719632, -5.7935262629517297}, {5.767974279429561, 1.0273519777177849}, {-5.767974279429561, -1.0273519777177849}, {0.81224633645771083, -5.7410056066955839}}},
};

const char* const kBesselNames[8] = {"J0", "J0'", "J1", "J1'", "Y0", "Y0'", "Y1", "Y1'"};

// The array is taken by reference with its length, so a table that does not have exactly eight
// values will not compile.
void ExpectBessel(const Complex& z, const Complex (&expected)[8], double relTol)
{
    Complex v[8];
    CGfxCalc::cbessel(z, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    for (int k = 0; k < 8; ++k) {
        // The tolerance is relative above a magnitude of 1 and absolute below it. At 7 + 7i |J0|
        // is about 140, so 1e-10 allows 1.4e-8. The modulus sets the scale for both parts, because
        // a purely relative check would fail on imaginary parts near 1e-17 that are only rounding.
        const double tol = relTol * std::max(1.0, std::abs(expected[k]));
        EXPECT_NEAR(v[k].real(), expected[k].real(), tol) << kBesselNames[k] << " at " << z;
        EXPECT_NEAR(v[k].imag(), expected[k].imag(), tol) << kBesselNames[k] << " at " << z;
    }
}

// The arguments 11.9 and 12.5 lie on either side of the switch at 12, and points with negative
// real part lie both above and below the axis. The negative real axis itself is left to the next
// test.
TEST(GfxCalcBessel, MatchesScipyAcrossBothMethodsAndHalfPlanes)
{
    for (const BesselCase& c : kBessel)
        ExpectBessel(c.z, c.v, 1e-10);
}

TEST(GfxCalcBessel, NegativeRealArgumentMirrorsThePositiveOne)
{
    // On the negative real axis no 2i J term is added: Y0(-x) = Y0(x), and J1, Y1 change
    // sign. reference: scipy.special jv, yv at 1 (scipy 1.10.1); derivatives follow from
    // J0' = -J1, J1' = J0 - J1/z, Y0' = -Y1, Y1' = Y0 - Y1/z at z = -1.
    const double j0 = 0.76519768655796661, j1 = 0.44005058574493355;
    const double y0 = 0.088256964215676997, y1 = -0.78121282130028891;
    // These follow from the values at 1. With J1(-1) = -j1, J0' = -J1 gives j1, and J1' = j0 -
    // (-j1) / (-1) = j0 - j1, about 0.3251, the same as at 1. The Y entries follow the same
    // pattern.
    const Complex expected[8] = {{j0, 0},  {j1, 0},  {-j1, 0}, {j0 - j1, 0},
                                 {y0, 0},  {y1, 0},  {-y1, 0}, {y0 - y1, 0}};
    ExpectBessel({-1.0, 0.0}, expected, 1e-13);
}

TEST(GfxCalcBessel, ZeroGivesTheFixedValuesWithoutDividing)
{
    Complex v[8];
    CGfxCalc::cbessel({0.0, 0.0}, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    // J1' at zero is the true limit 0.5. The Y functions have no finite value there, so ±1e300 is
    // returned, which keeps infinity and NaN out of later sums. The signs still obey Y0' = -Y1.
    const Complex expected[8] = {{1, 0},      {0, 0},      {0, 0},      {0.5, 0},
                                 {-1e300, 0}, {1e300, 0}, {-1e300, 0}, {1e300, 0}};
    // The comparison is exact because these are fixed values, not results of a series.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(v[k], expected[k]) << kBesselNames[k];
}

}  // namespace
