/*
 * Turns typed reads and writes of function tables into late-bound calls, by member name, on the
 * dispatch object a proxy holds. The public methods fetch that dispatch and name the member; where
 * arguments recur, the file-local helpers pack them in contract order and make the one invocation.
 * Nothing is cached here, so two reads of the same cell are two calls to the server.
 */
#include "melmt/zecom_func.h"

#include <initializer_list>

namespace {

// An index lookup whose skipped call must not pass for index 0.
long IndexOf(CDispatch dispatch, const char* member, const char* name) {
    CDispParams args(1);
    args.SetString(0, name);
    // The preset is what the caller gets when the call stores no result, so an unknown member and
    // an absent name both read as -1. Test for it before using the result as a position.
    long index = -1;
    dispatch.InvokeName(member, automation::DISPATCH_METHOD, &args, automation::VT_I4, &index);
    return index;
}

// "GetValue" and "SetValue" take the position (band first), the setter then the value.
double ValueAt(CDispatch dispatch, std::initializer_list<long> position) {
    // Sized from the list, so one helper serves band, vector and matrix functions: {3, 0, 2} puts
    // 3, 0 and 2 into slots 0, 1 and 2.
    CDispParams args(static_cast<unsigned>(position.size()));
    unsigned i = 0;
    for (long p : position) args.SetLong(i++, p);
    return dispatch.CallDouble("GetValue", &args);
}

void SetValueAt(CDispatch dispatch, std::initializer_list<long> position, double value) {
    // One slot more than the position: for {band, row, column} the loop fills slots 0 to 2 and
    // leaves i at 3, the slot of the value.
    CDispParams args(static_cast<unsigned>(position.size() + 1));
    unsigned i = 0;
    for (long p : position) args.SetLong(i++, p);
    args.SetDouble(i, value);
    dispatch.CallMethod("SetValue", &args);
}

std::string SubsystemAt(CDispatch dispatch, long i) {
    CDispParams args(1);
    args.SetLong(0, i);
    return dispatch.GetString("GetSubsystem", &args);
}

}  // namespace

long CZeCOM_FuncElement::GetDataCount() { return GetDispatch().GetLong("DataCount"); }

void CZeCOM_FuncElement::SetDataIndex(long i, double frequency) {
    CDispParams args(2);
    args.SetLong(0, i);
    args.SetDouble(1, frequency);
    GetDispatch().CallMethod("SetDataIndex", &args);
}

double CZeCOM_Func::GetValue(long band) { return ValueAt(GetDispatch(), {band}); }
void CZeCOM_Func::SetValue(long band, double value) { SetValueAt(GetDispatch(), {band}, value); }

long CZeCOM_VecFunc::GetSubsystemIndex(const char* name) { return IndexOf(GetDispatch(), "GetSubsystemIndex", name); }
long CZeCOM_VecFunc::GetSubsystemCount() { return GetDispatch().GetLong("SubsystemCount"); }
std::string CZeCOM_VecFunc::GetSubsystem(long i) { return SubsystemAt(GetDispatch(), i); }
double CZeCOM_VecFunc::GetValue(long band, long index) { return ValueAt(GetDispatch(), {band, index}); }

long CZeCOM_MatFunc::GetRowSubsystemIndex(const char* name) {
    return IndexOf(GetDispatch(), "GetRowSubsystemIndex", name);
}
long CZeCOM_MatFunc::GetColSubsystemIndex(const char* name) {
    return IndexOf(GetDispatch(), "GetColSubsystemIndex", name);
}
// The row comes from GetRowSubsystemIndex and the column from GetColSubsystemIndex; they are
// separate lookups, so an index from one must not stand in for the other.
double CZeCOM_MatFunc::GetValue(long band, long row, long column) {
    return ValueAt(GetDispatch(), {band, row, column});
}
void CZeCOM_MatFunc::SetValue(long band, long row, long column, double value) {
    SetValueAt(GetDispatch(), {band, row, column}, value);
}

long CZeCOM_ClfFunc::GetSubsystemIndex(const char* name) { return IndexOf(GetDispatch(), "GetSubsystemIndex", name); }
std::string CZeCOM_ClfFunc::GetSubsystem(long i) { return SubsystemAt(GetDispatch(), i); }
double CZeCOM_ClfFunc::GetValue(long band, long index) { return ValueAt(GetDispatch(), {band, index}); }
void CZeCOM_ClfFunc::SetValue(long band, long index, double value) {
    SetValueAt(GetDispatch(), {band, index}, value);
}

// Takes no index because the function belongs to one subsystem; its band values go through the
// inherited GetValue and SetValue.
std::string CZeCOM_PowerFunc::GetSubsystem() { return GetDispatch().GetString("GetSubsystem"); }
