// Element tree of the TEMBRA stand-in: every object a client reaches is an Element (a named
// node with an id, a class name and children), and the function tables that carry numbers
// are Elements too. The tree is saved into the project file generically, by class name.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/automation/dispatch.h"

namespace tembra {

using automation::DispatchObject;
using automation::MakeRef;
using automation::RefPtr;
using automation::Variant;
using automation::VT_BOOL;
using automation::VT_BSTR;
using automation::VT_DISPATCH;
using automation::VT_EMPTY;
using automation::VT_I2;
using automation::VT_I4;
using automation::VT_R8;
using automation::VT_VARIANT;
using json = nlohmann::json;

class Element;
using ElementPtr = RefPtr<Element>;

// Function tables name their subsystems in one form (plain or with the wave sign); clients ask
// in either. The open project installs a mapping from one form to the other.
using NameAlias = std::function<std::string(const std::string&)>;
void SetNameAlias(NameAlias alias);
std::string AliasOf(const std::string& name);
// Position of `name` in `names`, trying the name as given first, then its other form; -1.
int IndexOfName(const std::vector<std::string>& names, const std::string& name);

// Raises a server exception with code 1 and the text (the client shows the description).
[[noreturn]] void Fail(const std::string& description);

// A number as text that reads back to the same double.
std::string Num(double v);

class Element : public DispatchObject {
public:
    Element(std::string className, std::string name, int id = 0);

    // With TEMBRA_TRACE naming a file, every call is appended to it as one line: the member
    // name, the flags, then each argument in the member's order as type:value.
    automation::HRESULT Invoke(automation::DISPID id, automation::WORD flags, const automation::DispParams& params,
                   Variant* result, automation::ExcepInfo* excep, unsigned* argErr,
                   automation::LCID lcid = automation::LOCALE_USER_DEFAULT) override;

    const std::string& ClassName() const { return className_; }
    std::string name;
    int id = 0;

    Element* Parent() const { return parent_; }
    const std::vector<ElementPtr>& Children() const { return children_; }
    void AddChild(ElementPtr child);
    bool RemoveChild(Element* child);     // a direct child
    bool RemoveFromTree(Element* child);  // anywhere below this element
    void ClearChildren();
    Element* FindName(const std::string& name, bool recursive) const;
    void FindId(int id, bool recursive, std::vector<ElementPtr>& out) const;
    // First direct child of that class, or null.
    Element* ChildOfClass(const std::string& className) const;

    json Save() const;
    // Rebuilds a saved element with the factory registered for its class (a plain Element for
    // an unknown class); throws json errors or std::runtime_error on malformed data.
    static ElementPtr Load(const json& j);
    using Factory = std::function<ElementPtr(const json&)>;
    static void Register(const std::string& className, Factory f);

protected:
    ~Element() override;
    virtual void SavePayload(json&) const {}

private:
    std::string className_;
    Element* parent_ = nullptr;
    std::vector<ElementPtr> children_;
};

// An object result (null allowed).
inline Variant Obj(const Element* e) { return Variant::Dispatch(const_cast<Element*>(e)); }

// A list of elements ("Size", "Item"); not part of any tree.
class ElementList : public Element {
public:
    explicit ElementList(std::vector<ElementPtr> items);

private:
    std::vector<ElementPtr> items_;
};

// A list of names ("Count", "Item").
class NameCollection : public Element {
public:
    explicit NameCollection(std::vector<std::string> names);

private:
    std::vector<std::string> names_;
};

// One value per band, with an index value (the band's frequency) per point. A power function
// also names its subsystem.
class Func : public Element {
public:
    Func(std::string className, std::string name, int id, int points);
    std::vector<double> values;
    std::vector<double> index;
    std::string subsystem;
    std::string partner;  // energy-ratio functions: the receiving subsystem

protected:
    void SavePayload(json& j) const override;
};

// CLF function of one pair: values[direction][band], direction 0 from subsystem 0 into 1.
class ClfFunc : public Element {
public:
    ClfFunc(std::string name, std::string s0, std::string s1, int bands, int id = 0);
    std::string s[2];
    std::vector<double> values[2];
    int Bands() const { return static_cast<int>(values[0].size()); }
    // 0 or 1 for a name of the pair (either form), -1 otherwise.
    int Side(const std::string& name) const;

protected:
    void SavePayload(json& j) const override;
};

// Values per band and subsystem.
class VecFunc : public Element {
public:
    VecFunc(std::string className, std::string name, std::vector<std::string> names, int bands,
            int id = 0);
    std::vector<std::string> names;
    std::vector<std::vector<double>> values;  // [band][subsystem]

protected:
    void SavePayload(json& j) const override;
};

// Values per band, row and column; exports the matrix text that the program imports.
class MatFunc : public Element {
public:
    MatFunc(std::string name, std::vector<std::string> rows, std::vector<std::string> cols,
            int bands, std::vector<double> bandIndex, int id = 0);
    std::vector<std::string> rows, cols;
    std::vector<double> bandIndex;  // centre frequency per band
    std::vector<double> values;     // [band][row][column]
    int Bands() const { return static_cast<int>(bandIndex.size()); }
    double& At(int b, int r, int c) {
        return values[(static_cast<size_t>(b) * rows.size() + r) * cols.size() + c];
    }
    double At(int b, int r, int c) const {
        return values[(static_cast<size_t>(b) * rows.size() + r) * cols.size() + c];
    }
    bool ExportText(const std::string& path) const;

protected:
    void SavePayload(json& j) const override;
};

// Registers the factories of the classes above (called once by the project loader); Func and
// VecFunc serve several classes, each registered by name.
void RegisterElementClasses();
void RegisterFuncClass(const std::string& className);
void RegisterVecClass(const std::string& className);

}  // namespace tembra
