// Proxies of a sibling application's model elements and element lists.
//
// The members each proxy calls on the server object (the contract a server implements):
//
//   element (CZeCOM_MElement)
//     "ChildCount"  get                          -> long
//     "Child"       get (long i)                 -> object, null when out of range
//     "Name"        get -> string;   put (string)
//     "ID"          get -> long;     put (long)
//     "ClassName"   get                          -> string
//     "Parent"      get                          -> object, null for the root
//     "FindOneName" method (string name, long type, BOOL recursive) -> object or null
//     "SortByID"    method
//     "Remove"      method (long index)          -> BOOL
//   element list (CZeCOM_MElementList)
//     "Size"        get                          -> long
//     "Item"        get (long i)                 -> object, null when out of range
//
// Every member takes a copy of the held dispatch, makes its one call and releases the copy;
// a proxy that holds nothing raises code 2 "ZE_COM:Null Dispatch". A member the server does
// not know gives the default (0, "", FALSE; -1 for indexes). Getters that attach an object to
// the proxy the caller passes return TRUE; without an object they return FALSE and leave that
// proxy as it was.
#pragma once

#include <string>

#include "platform/automation/zecom.h"

class CZeCOM_MElement : public CZeCOMObject {
public:
    CZeCOM_MElement() = default;
    ~CZeCOM_MElement() override = default;

    long GetChildCount();
    BOOL GetChild(long i, CZeCOM_MElement& child);
    std::string GetName();
    long GetID();
    std::string GetClassName();
    BOOL GetParent(CZeCOM_MElement& parent);
    BOOL FindOneName(const char* name, long type, BOOL recursive, CZeCOM_MElement& found);
    void SetName(const char* name);
    void SetID(long id);
    void SortByID();
    BOOL Remove(long index);
};

class CZeCOM_MElementList : public CZeCOMObject {
public:
    CZeCOM_MElementList() = default;
    ~CZeCOM_MElementList() override = default;

    long GetSize();
    BOOL GetItem(long i, CZeCOM_MElement& item);
};
