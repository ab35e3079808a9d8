// Proxies of a sibling application's function tables: values per band, by subsystem, by
// matrix position, and of one CLF path.
//
// The members each proxy calls on the server object (the contract a server implements):
//
//   every function (CZeCOM_FuncElement)
//     "DataCount"     get                                  -> long (bands)
//     "SetDataIndex"  method (long i, double centre frequency)
//   band function (CZeCOM_Func)
//     "GetValue"      method (long band)                   -> double
//     "SetValue"      method (long band, double value)
//   vector function (CZeCOM_VecFunc)
//     "GetSubsystemIndex" method (string name)             -> long, -1 when absent
//     "SubsystemCount"    get                              -> long
//     "GetSubsystem"      method (long i)                  -> string
//     "GetValue"          method (long band, long index)   -> double
//   matrix function (CZeCOM_MatFunc)
//     "GetRowSubsystemIndex", "GetColSubsystemIndex" method (string name) -> long, -1 when absent
//     "GetValue"      method (long band, long row, long column)           -> double
//     "SetValue"      method (long band, long row, long column, double value)
//   CLF function (CZeCOM_ClfFunc): one path between two subsystems, index 0 and 1 its directions
//     "GetSubsystemIndex" method (string name)             -> long, -1 when absent
//     "GetSubsystem"      method (long i)                  -> string
//     "GetValue"      method (long band, long index)       -> double
//     "SetValue"      method (long band, long index, double value)
//   power function (CZeCOM_PowerFunc): a band function of one subsystem
//     "GetSubsystem"  method                               -> string
//
// Function proxies are element proxies too (functions are elements of the model tree).
// Results of members the server does not know: 0, 0.0, ""; -1 for an index.
#pragma once

#include <string>

#include "melmt/zecom_melement.h"

class CZeCOM_FuncElement : public CZeCOM_MElement {
public:
    long GetDataCount();
    void SetDataIndex(long i, double frequency);
};

class CZeCOM_Func : public CZeCOM_FuncElement {
public:
    double GetValue(long band);
    void SetValue(long band, double value);
};

class CZeCOM_VecFunc : public CZeCOM_FuncElement {
public:
    long GetSubsystemIndex(const char* name);
    long GetSubsystemCount();
    std::string GetSubsystem(long i);
    double GetValue(long band, long index);
};

class CZeCOM_MatFunc : public CZeCOM_FuncElement {
public:
    long GetRowSubsystemIndex(const char* name);
    long GetColSubsystemIndex(const char* name);
    double GetValue(long band, long row, long column);
    void SetValue(long band, long row, long column, double value);
};

class CZeCOM_ClfFunc : public CZeCOM_FuncElement {
public:
    long GetSubsystemIndex(const char* name);
    std::string GetSubsystem(long i);
    double GetValue(long band, long index);
    void SetValue(long band, long index, double value);
};

class CZeCOM_PowerFunc : public CZeCOM_Func {
public:
    std::string GetSubsystem();
};
