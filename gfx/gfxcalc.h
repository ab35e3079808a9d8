// Static numeric functions of ZeGfx25: means, standard deviation, histogram, straight-line
// least squares, decibels, a textual update, a moving average, complex helpers, Simpson
// integration and complex Bessel functions of orders 0 and 1.
//
// Where a function has no value to give it returns GFX_NO_VALUE; callers treat anything
// at or below -3.4e38 as "no value".
#pragma once

#include <complex>
#include <string>

#include "gfx/zegfx_export.h"

// Minus the largest single-precision number, held as a double.
inline constexpr double GFX_NO_VALUE = -3.4028234663852886e38;

class ZEGFX_API CGfxCalc {
public:
    using Complex = std::complex<double>;

    CGfxCalc() = default;
    CGfxCalc(const CGfxCalc&) = default;
    CGfxCalc& operator=(const CGfxCalc&) = default;
    virtual ~CGfxCalc();

    // kind 0: arithmetic mean, 1: geometric mean; other kinds and n <= 0: GFX_NO_VALUE.
    static double GetAverage(const double* values, int n, int kind);
    // Sample standard deviation about the given mean (n >= 2; GFX_NO_VALUE below that).
    static double CalcStandardDeviation(const double* values, int n, double mean);
    // values[1..n] (values[0] is unused) into `bins` bins of equal width starting at the
    // smallest value; the width is (max * 1.01 - min) / bins.
    static void Histgram(const double* values, int n, int* counts, int bins, double& width,
                         double& minimum);
    // y = intercept + slope * x by least squares.
    static void LSMFit(const double* x, const double* y, int n, double& intercept,
                       double& slope);
    // 10 log10 |e|; GFX_NO_VALUE for 0 or NaN.
    static double GetEnergyDecibel(double e);
    // 20 log10 (p / reference); GFX_NO_VALUE unless p > 0.
    static double GetPressureDecibel(double p, double reference);
    // "+=x", "-=x", "*=x", "/=x" update value with the number x; any other text assigns
    // the number it starts with (0 when none); an empty text changes nothing.
    static void Operation(double& value, std::string operation);
    // Centred moving average over 2 * (window / 2) + 1 values, in place; the first and
    // last window / 2 values are kept. Nothing happens for window < 2.
    static void MovingAverage(double* values, int n, int window, int& halfWindow,
                              int& second);

    // Principal square root; a negative real with imaginary part -0 gives +i sqrt|x|.
    static Complex Csqrt(const Complex& z);
    static Complex Cexp(const Complex& z);
    static Complex Conjg(const Complex& z);
    // Modulus without overflow of intermediate squares.
    static double Cabs(const Complex& z);
    // Composite Simpson rule over y[0..n] with step h (n even); 0 for n <= 3.
    static double Simpson(const double* y, double h, int n);
    // J0, J0', J1, J1', Y0, Y0', Y1, Y1' at z.
    static void cbessel(const Complex& z, Complex& j0, Complex& dj0, Complex& j1,
                        Complex& dj1, Complex& y0, Complex& dy0, Complex& y1, Complex& dy1);

protected:
    static double ArithmeticMean(const double* values, int n);
    static double GeometricMean(const double* values, int n);
};
