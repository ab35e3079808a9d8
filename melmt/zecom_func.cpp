#include "melmt/zecom_func.h"

namespace {

// An index lookup whose skipped call must not pass for index 0.
long IndexOf(CDispatch dispatch, const char* member, const char* name) {
    CDispParams args(1);
    args.SetString(0, name);
    long index = -1;
    dispatch.Invoke(dispatch.GetIDOfName(member), automation::DISPATCH_METHOD, &args, automation::VT_I4, &index);
    return index;
}

}  // namespace

long CZeCOM_FuncElement::GetDataCount() { return GetDispatch().GetLong("DataCount"); }

void CZeCOM_FuncElement::SetDataIndex(long i, double frequency) {
    CDispParams args(2);
    args.SetLong(0, i);
    args.SetDouble(1, frequency);
    GetDispatch().CallMethod("SetDataIndex", &args);
}

double CZeCOM_Func::GetValue(long band) {
    CDispParams args(1);
    args.SetLong(0, band);
    return GetDispatch().CallDouble("GetValue", &args);
}

void CZeCOM_Func::SetValue(long band, double value) {
    CDispParams args(2);
    args.SetLong(0, band);
    args.SetDouble(1, value);
    GetDispatch().CallMethod("SetValue", &args);
}

long CZeCOM_VecFunc::GetSubsystemIndex(const char* name) { return IndexOf(GetDispatch(), "GetSubsystemIndex", name); }

long CZeCOM_VecFunc::GetSubsystemCount() { return GetDispatch().GetLong("SubsystemCount"); }

std::string CZeCOM_VecFunc::GetSubsystem(long i) {
    CDispParams args(1);
    args.SetLong(0, i);
    return GetDispatch().GetString("GetSubsystem", &args);
}

double CZeCOM_VecFunc::GetValue(long band, long index) {
    CDispParams args(2);
    args.SetLong(0, band);
    args.SetLong(1, index);
    return GetDispatch().CallDouble("GetValue", &args);
}

long CZeCOM_MatFunc::GetRowSubsystemIndex(const char* name) {
    return IndexOf(GetDispatch(), "GetRowSubsystemIndex", name);
}

long CZeCOM_MatFunc::GetColSubsystemIndex(const char* name) {
    return IndexOf(GetDispatch(), "GetColSubsystemIndex", name);
}

double CZeCOM_MatFunc::GetValue(long band, long row, long column) {
    CDispParams args(3);
    args.SetLong(0, band);
    args.SetLong(1, row);
    args.SetLong(2, column);
    return GetDispatch().CallDouble("GetValue", &args);
}

void CZeCOM_MatFunc::SetValue(long band, long row, long column, double value) {
    CDispParams args(4);
    args.SetLong(0, band);
    args.SetLong(1, row);
    args.SetLong(2, column);
    args.SetDouble(3, value);
    GetDispatch().CallMethod("SetValue", &args);
}

long CZeCOM_ClfFunc::GetSubsystemIndex(const char* name) { return IndexOf(GetDispatch(), "GetSubsystemIndex", name); }

std::string CZeCOM_ClfFunc::GetSubsystem(long i) {
    CDispParams args(1);
    args.SetLong(0, i);
    return GetDispatch().GetString("GetSubsystem", &args);
}

double CZeCOM_ClfFunc::GetValue(long band, long index) {
    CDispParams args(2);
    args.SetLong(0, band);
    args.SetLong(1, index);
    return GetDispatch().CallDouble("GetValue", &args);
}

void CZeCOM_ClfFunc::SetValue(long band, long index, double value) {
    CDispParams args(3);
    args.SetLong(0, band);
    args.SetLong(1, index);
    args.SetDouble(2, value);
    GetDispatch().CallMethod("SetValue", &args);
}

std::string CZeCOM_PowerFunc::GetSubsystem() { return GetDispatch().GetString("GetSubsystem"); }
