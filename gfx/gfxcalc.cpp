/*
 * Computes statistics, fits, decibels and complex functions directly from the caller's arrays and
 * values. No function keeps state between calls, so they can be used in any order. Where there is
 * too little data, the averages and the deviation answer GFX_NO_VALUE, Simpson answers 0, and
 * Histgram and LSMFit leave their outputs as they were. The longest path is cbessel, which moves
 * its argument to the right half-plane, evaluates a power series or an asymptotic expansion
 * depending on the modulus, moves the results back and derives the derivatives from them.
 */
#include "gfx/gfxcalc.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "gfx/clocale.h"

CGfxCalc::~CGfxCalc() = default;

double CGfxCalc::ArithmeticMean(const double* values, int n)
{
    if (n <= 0)
        return GFX_NO_VALUE;
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += values[i];
    return sum / n;
}

double CGfxCalc::GeometricMean(const double* values, int n)
{
    if (n <= 0)
        return GFX_NO_VALUE;
    // Averaging logarithms avoids the overflow a long product could cause. For 1 and 100 the mean
    // logarithm is 2.3026, which gives 10. A zero among the values gives log(0) = -infinity and so
    // a mean of 0.
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += std::log(values[i]);
    return std::exp(sum / n);
}

double CGfxCalc::GetAverage(const double* values, int n, int kind)
{
    switch (kind) {
    case 0:
        return ArithmeticMean(values, n);
    case 1:
        return GeometricMean(values, n);
    default:
        return GFX_NO_VALUE;
    }
}

double CGfxCalc::CalcStandardDeviation(const double* values, int n, double mean)
{
    if (n < 2)
        return GFX_NO_VALUE;
    double sum = 0.0;
    double sumSq = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = values[i] - mean;
        sum += d;
        sumSq += d * d;
    }
    // Subtracting sum * sum / n removes the effect of a mean that is not exact. For 1, 2, 3 with
    // mean 2 this is 2 - 0, and with mean 0 it is 14 - 36 / 3 = 2, so both give a deviation of 1.
    return std::sqrt((sumSq - sum * sum / n) / (n - 1));
}

// The array is read from index 1 to n, so it needs n + 1 elements. With no values or no bins the
// function returns before writing to counts, width or minimum.
void CGfxCalc::Histgram(const double* values, int n, int* counts, int bins, double& width,
                        double& minimum)
{
    if (n < 1 || bins < 1)
        return;
    double lo = values[1];
    double hi = values[1];
    for (int i = 2; i <= n; ++i) {
        if (values[i] < lo)
            lo = values[i];
        if (values[i] > hi)
            hi = values[i];
    }
    minimum = lo;
    // Stretching a positive maximum by 1% keeps it inside the last bin, whose upper edge is
    // excluded. For values from 0 to 10 in 5 bins the width is 2.02, and 10 falls into the bin
    // from 8.08 to 10.1.
    width = (hi * 1.01 - lo) / bins;
    double lower = lo;
    for (int b = 0; b < bins; ++b) {
        const double upper = lower + width;
        int count = 0;
        for (int i = 1; i <= n; ++i) {
            // The lower edge belongs to the bin and the upper one does not, so a value on a shared
            // edge is counted once.
            if (values[i] >= lower && values[i] < upper)
                ++count;
        }
        counts[b] = count;
        lower += width;
    }
}

void CGfxCalc::LSMFit(const double* x, const double* y, int n, double& intercept,
                      double& slope)
{
    if (n <= 0)
        return;
    double sumX = 0.0;
    double sumY = 0.0;
    for (int i = 0; i < n; ++i) {
        sumX += x[i];
        sumY += y[i];
    }
    const double meanX = sumX / n;
    double sxy = 0.0;
    double sxx = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = x[i] - meanX;
        // The mean of y is not needed here, because the deviations of x add up to zero. For x = 0,
        // 1, 2 and y = 1, 3, 5 this gives sxy = 4 and sxx = 2, so the slope is 2 and the intercept
        // (9 - 6) / 3 = 1.
        sxy += d * y[i];
        sxx += d * d;
    }
    slope = sxy / sxx;
    intercept = (sumY - sumX * slope) / n;
}

double CGfxCalc::GetEnergyDecibel(double e)
{
    if (e == 0.0 || std::isnan(e))
        return GFX_NO_VALUE;
    // The sign is dropped before the logarithm, so -100 gives 20 just as 100 does.
    return 10.0 * std::log10(std::fabs(e));
}

double CGfxCalc::GetPressureDecibel(double p, double reference)
{
    // Written as a negated comparison so that NaN is turned away together with zero and negative
    // pressures.
    if (!(p > 0.0))
        return GFX_NO_VALUE;
    return 20.0 * std::log10(p / reference);
}

void CGfxCalc::Operation(double& value, std::string operation)
{
    if (operation.empty())
        return;
    // Must be in place before the strtod calls below, which would otherwise expect the decimal
    // separator of the host's locale.
    const CGfxCLocale numeric;
    // Only the first two characters select the operation: a value of 10 with "-=2.5" becomes 7.5,
    // while "-2" matches no operator and assigns -2.
    const std::string head = operation.substr(0, 2);
    const char* rest = operation.c_str() + head.size();
    if (head == "+=")
        value = std::strtod(rest, nullptr) + value;
    else if (head == "-=")
        value = value - std::strtod(rest, nullptr);
    else if (head == "*=")
        value = std::strtod(rest, nullptr) * value;
    else if (head == "/=")
        value = value / std::strtod(rest, nullptr);
    else
        value = std::strtod(operation.c_str(), nullptr);
}

void CGfxCalc::MovingAverage(double* values, int n, int window, int& halfWindow, int& second)
{
    if (window < 2)
        return;
    const int half = window / 2;
    // Both outputs are set before n is checked, so they are valid even for an empty array, but a
    // window below 2 leaves them untouched.
    halfWindow = half;
    second = 0;
    if (n <= 0)
        return;
    // The averages are written over the input, so the sums read from a copy. Otherwise values
    // already smoothed would enter the following windows. A window of 4 gives half = 2 and so
    // averages 5 values.
    const std::vector<double> copy(values, values + n);
    const double span = 2.0 * half + 1.0;
    for (int i = half; i < n - half; ++i) {
        double sum = 0.0;
        for (int k = i - half; k <= i + half; ++k)
            sum += copy[k];
        values[i] = sum / span;
    }
}

CGfxCalc::Complex CGfxCalc::Csqrt(const Complex& z)
{
    const double x = z.real();
    const double y = z.imag();
    // Zero is handled first, because the ratio below would be 0 / 0.
    if (x == 0.0 && y == 0.0)
        return Complex(0.0, 0.0);
    const double a = std::fabs(x);
    const double b = std::fabs(y);
    double w;
    // Dividing by the larger component avoids squaring large numbers. Either branch yields w =
    // sqrt((|x| + |z|) / 2). For 3 + 4i, r is 0.75 and w is 2 * sqrt((0.75 + 1.25) / 2) = 2, so
    // the root is 2 + i.
    if (a >= b) {
        const double r = b / a;
        w = std::sqrt(a) * std::sqrt((1.0 + std::sqrt(1.0 + r * r)) / 2.0);
    } else {
        const double r = a / b;
        w = std::sqrt(b) * std::sqrt((r + std::sqrt(1.0 + r * r)) / 2.0);
    }
    if (x >= 0.0)
        return Complex(w, y / (2.0 * w));
    // Only a strictly negative imaginary part picks the lower half-plane, so -0 does not.
    if (y < 0.0)
        w = -w;
    // For a negative real part w becomes the imaginary part. -3 + 4i gives 1 + 2i and -3 - 4i
    // gives 1 - 2i, so the real part does not become negative.
    return Complex(y / (2.0 * w), w);
}

CGfxCalc::Complex CGfxCalc::Cexp(const Complex& z)
{
    const double e = std::exp(z.real());
    return Complex(e * std::cos(z.imag()), e * std::sin(z.imag()));
}

CGfxCalc::Complex CGfxCalc::Conjg(const Complex& z)
{
    return Complex(z.real(), -z.imag());
}

double CGfxCalc::Cabs(const Complex& z)
{
    const double a = std::fabs(z.real());
    const double b = std::fabs(z.imag());
    if (a == 0.0)
        return b;
    if (b == 0.0)
        return a;
    // The larger part is taken out of the root, so only a ratio of at most 1 is squared. For 3 and
    // 4 this gives 4 * sqrt(1 + 0.5625) = 5.
    if (a > b) {
        const double r = b / a;
        return a * std::sqrt(1.0 + r * r);
    }
    const double r = a / b;
    return b * std::sqrt(1.0 + r * r);
}

double CGfxCalc::Simpson(const double* y, double h, int n)
{
    if (n <= 3)
        return 0.0;
    // n counts intervals, so y holds n + 1 values. For n = 4, m is 1 and the weights of y[0] to
    // y[4] are 1, 4, 2, 4, 1.
    const int m = (n - 2) / 2;
    double even = 0.0;
    double odd = 0.0;
    for (int k = 1; k <= m; ++k)
        even += y[2 * k];
    for (int k = 0; k <= m; ++k)
        odd += y[2 * k + 1];
    return (y[0] + 4.0 * odd + 2.0 * even + y[n]) * h * 0.3333333333333333;
}

namespace {

using Complex = std::complex<double>;

// z to a non-negative integer power by repeated squaring.
Complex IntPow(Complex z, int n)
{
    // Each bit of n decides whether the current square is multiplied in. For n = 5, binary 101,
    // the result collects z and z^4.
    Complex result(1.0, 0.0);
    while (n > 0) {
        if (n & 1)
            result *= z;
        z *= z;
        n >>= 1;
    }
    return result;
}

// Coefficients of the asymptotic expansions of P0, Q0, P1, Q1 for large |z|.
constexpr double kA[12] = {
    -.703125e-01,           .112152099609375e+00,  -.5725014209747314e+00,
    .6074042001273483e+01,  -.1100171402692467e+03, .3038090510922384e+04,
    -.1188384262567832e+06, .6252951493434797e+07,  -.4259392165047669e+09,
    .3646840080706556e+11,  -.3833534661393944e+13, .4854014686852901e+15};
constexpr double kB[12] = {
    .732421875e-01,         -.2271080017089844e+00, .1727727502584457e+01,
    -.2438052969955606e+02, .5513358961220206e+03,  -.1825775547429318e+05,
    .8328593040162893e+06,  -.5006958953198893e+08, .3836255180230433e+10,
    -.3649010818849833e+12, .4218971570284096e+14,  -.5827244631566907e+16};
constexpr double kA1[12] = {
    .1171875e+00,           -.144195556640625e+00, .6765925884246826e+00,
    -.6883914268109947e+01, .1215978918765359e+03, -.3302272294480852e+04,
    .1276412726461746e+06,  -.6656367718817688e+07, .4502786003050393e+09,
    -.3833857520742790e+11, .4011838599133198e+13, -.5060568503314727e+15};
constexpr double kB1[12] = {
    -.1025390625e+00,       .2775764465332031e+00,  -.1993531733751297e+01,
    .2724882731126854e+02,  -.6038440767050702e+03, .1971837591223663e+05,
    -.8902978767070678e+06, .5310411010968522e+08,  -.4043620325107754e+10,
    .3827011346598605e+12,  -.4406481417852278e+14, .6065091351222699e+16};

constexpr double kPi = 3.141592653589793;
constexpr double kEuler = 0.5772156649015329;
constexpr double kTwoOverPi = 0.6366197723675814;

}  // namespace

void CGfxCalc::cbessel(const Complex& z, Complex& j0, Complex& dj0, Complex& j1, Complex& dj1,
                       Complex& y0, Complex& dy0, Complex& y1, Complex& dy1)
{
    const double a0 = std::abs(z);
    // Y0 and Y1 are unbounded at zero, so large finite numbers stand for them. Returning here also
    // avoids the divisions by z further down.
    if (a0 == 0.0) {
        j0 = Complex(1.0, 0.0);
        j1 = Complex(0.0, 0.0);
        dj0 = Complex(0.0, 0.0);
        dj1 = Complex(0.5, 0.0);
        y0 = Complex(-1.0e300, 0.0);
        y1 = Complex(-1.0e300, 0.0);
        dy0 = Complex(1.0e300, 0.0);
        dy1 = Complex(1.0e300, 0.0);
        return;
    }
    const bool leftHalf = z.real() < 0.0;
    const Complex z1 = leftHalf ? -z : z;
    // The sign of z does not affect the square, so z serves as well as z1.
    const Complex z2 = z * z;

    if (a0 <= 12.0) {
        j0 = Complex(1.0, 0.0);
        Complex r(1.0, 0.0);
        for (int k = 1; k <= 40; ++k) {
            // Each term follows from the one before, so no factorials are computed. For z = 2 the
            // terms are 1, -1, 0.25, -0.0278 and so on. The loop ends once a term no longer
            // matters at double precision, or after 40 terms.
            r = -0.25 * r * z2 / double(k * k);
            j0 += r;
            if (std::abs(r) < std::abs(j0) * 1.0e-15)
                break;
        }
        j1 = Complex(1.0, 0.0);
        r = Complex(1.0, 0.0);
        for (int k = 1; k <= 40; ++k) {
            r = -0.25 * r * z2 / (k * (k + 1.0));
            j1 += r;
            if (std::abs(r) < std::abs(j1) * 1.0e-15)
                break;
        }
        // The loop summed the series without its leading factor z1 / 2, which is applied here
        // before Y1 uses j1.
        j1 = 0.5 * z1 * j1;

        double w0 = 0.0;
        r = Complex(1.0, 0.0);
        Complex s(0.0, 0.0);
        for (int k = 1; k <= 40; ++k) {
            // w0 is the harmonic sum 1 + 1/2 + ... + 1/k that weights each term in the series of
            // Y0.
            w0 += 1.0 / k;
            r = -0.25 * r / double(k * k) * z2;
            const Complex p = r * w0;
            s += p;
            if (std::abs(p) < std::abs(s) * 1.0e-15)
                break;
        }
        const Complex logHalf = std::log(z1 / 2.0) + kEuler;
        y0 = kTwoOverPi * logHalf * j0 - kTwoOverPi * s;

        double w1 = 0.0;
        r = Complex(1.0, 0.0);
        s = Complex(1.0, 0.0);
        for (int k = 1; k <= 40; ++k) {
            w1 += 1.0 / k;
            r = -0.25 * r / double(k * (k + 1)) * z2;
            // The bracket is the sum of the harmonic numbers of k and k + 1, built from the one
            // running sum w1.
            const Complex p = r * (2.0 * w1 + 1.0 / (k + 1.0));
            s += p;
            if (std::abs(p) < std::abs(s) * 1.0e-15)
                break;
        }
        y1 = kTwoOverPi * (logHalf * j1 - 1.0 / z1 - 0.25 * z1 * s);
    } else {
        // The expansion in powers of 1 / z1 converges faster for larger moduli, so fewer terms are
        // used from 35 and again from 50 upwards.
        int k0 = 12;
        if (a0 >= 35.0)
            k0 = 10;
        if (a0 >= 50.0)
            k0 = 8;
        const Complex inv = 1.0 / z1;
        // The phase shift is a quarter of pi for order 0 and three quarters for order 1. J and Y
        // of one order share the same two sums and differ only in how sine and cosine combine
        // them.
        const Complex t1 = z1 - 0.25 * kPi;
        Complex p0(1.0, 0.0);
        for (int k = 1; k <= k0; ++k)
            p0 += kA[k - 1] * IntPow(inv, 2 * k);
        Complex q0 = -0.125 / z1;
        for (int k = 1; k <= k0; ++k)
            q0 += kB[k - 1] * IntPow(inv, 2 * k + 1);
        const Complex u = std::sqrt(kTwoOverPi / z1);
        j0 = u * (p0 * std::cos(t1) - q0 * std::sin(t1));
        y0 = u * (p0 * std::sin(t1) + q0 * std::cos(t1));

        const Complex t2 = z1 - 0.75 * kPi;
        Complex p1(1.0, 0.0);
        for (int k = 1; k <= k0; ++k)
            p1 += kA1[k - 1] * IntPow(inv, 2 * k);
        Complex q1 = 0.375 / z1;
        for (int k = 1; k <= k0; ++k)
            q1 += kB1[k - 1] * IntPow(inv, 2 * k + 1);
        j1 = u * (p1 * std::cos(t2) - q1 * std::sin(t2));
        y1 = u * (p1 * std::sin(t2) + q1 * std::cos(t2));
    }

    if (leftHalf) {
        // Back from -z: J0 is even, J1 odd; Y picks up 2i J on the side of the cut it is on.
        const Complex twoI(0.0, 2.0);
        if (z.imag() < 0.0) {
            y0 -= twoI * j0;
            y1 -= twoI * j1;
        } else if (z.imag() > 0.0) {
            y0 += twoI * j0;
            y1 += twoI * j1;
        }
        // The signs are turned only now, because the corrections above need the values of J that
        // belong to z1.
        y1 = -y1;
        j1 = -j1;
    }

    // The derivatives come from the recurrence relations and use the original z, so they must
    // follow the return from the right half-plane.
    dj0 = -j1;
    dj1 = j0 - j1 / z;
    dy0 = -y1;
    dy1 = y0 - y1 / z;
}
