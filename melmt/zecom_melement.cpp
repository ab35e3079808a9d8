/*
 * Walks and edits a remote element tree by naming properties and methods on the held dispatch.
 * Scalars are returned directly, while a returned object goes to AttachResult, which fills the
 * caller's proxy and reports whether there was an object. A walk therefore takes the count first,
 * then fetches by index from 0, checking the BOOL before using the proxy.
 */
#include "melmt/zecom_melement.h"

long CZeCOM_MElement::GetChildCount() { return GetDispatch().GetLong("ChildCount"); }

// After FALSE, a proxy reused in a loop still refers to the previous child.
BOOL CZeCOM_MElement::GetChild(long i, CZeCOM_MElement& child) {
    CDispParams args(1);
    args.SetLong(0, i);
    return AttachResult(child, GetDispatch().GetDispatch("Child", &args));
}

std::string CZeCOM_MElement::GetName() { return GetDispatch().GetString("Name"); }

long CZeCOM_MElement::GetID() { return GetDispatch().GetLong("ID"); }

std::string CZeCOM_MElement::GetClassName() { return GetDispatch().GetString("ClassName"); }

BOOL CZeCOM_MElement::GetParent(CZeCOM_MElement& parent) {
    return AttachResult(parent, GetDispatch().GetDispatch("Parent"));
}

// A method call, hence CallDispatch; Child and Parent are property gets and use GetDispatch.
BOOL CZeCOM_MElement::FindOneName(const char* name, long type, BOOL recursive, CZeCOM_MElement& found) {
    CDispParams args(3);
    args.SetString(0, name);
    args.SetLong(1, type);
    args.SetBool(2, recursive);
    return AttachResult(found, GetDispatch().CallDispatch("FindOneName", &args));
}

void CZeCOM_MElement::SetName(const char* name) {
    CDispParams args(1);
    args.SetString(0, name);
    GetDispatch().PutProperty("Name", &args);
}

void CZeCOM_MElement::SetID(long id) {
    CDispParams args(1);
    args.SetLong(0, id);
    GetDispatch().PutProperty("ID", &args);
}

void CZeCOM_MElement::SortByID() { GetDispatch().CallMethod("SortByID"); }

BOOL CZeCOM_MElement::Remove(long index) {
    CDispParams args(1);
    args.SetLong(0, index);
    return GetDispatch().CallBool("Remove", &args);
}

long CZeCOM_MElementList::GetSize() { return GetDispatch().GetLong("Size"); }

BOOL CZeCOM_MElementList::GetItem(long i, CZeCOM_MElement& item) {
    CDispParams args(1);
    args.SetLong(0, i);
    return AttachResult(item, GetDispatch().GetDispatch("Item", &args));
}
