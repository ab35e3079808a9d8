/*
 * Builds the object tree and the small helper objects that a test client drives over the
 * automation layer. Constructors register named methods and properties as handlers that capture
 * this, so state lives in the object and carries over from one call to the next. The application
 * object is the entry point: it hands out children, collections and a lazily built project tree,
 * and it remembers the last recorded call so that later property reads can inspect what arrived.
 * Tree elements own their children by reference and point back to their parent, while functions
 * add a block of numbers addressed by band, row and column. Failures leave a handler as thrown
 * ComError or DispatchError.
 */
#include "tests/platform/automation/testserver/testobjects.h"

#include <signal.h>
#include <algorithm>
#include <unistd.h>

#include "melmt/zecom_lock.h"
#include "platform/automation/server.h"

using namespace automation;

namespace testserver {

TestApp::TestApp() {
    Method("Add", {VT_R8, VT_R8}, VT_R8, [](const Call& c) { return Variant::R8(c.Double(0) + c.Double(1)); });
    // The bars keep order and empty strings visible: "a", "" and "c" come back as "a||c".
    Method("Concat", {VT_BSTR, VT_BSTR, VT_BSTR}, VT_BSTR, [](const Call& c) {
        return Variant::Str(c.Arg(0).GetStr() + "|" + c.Arg(1).GetStr() + "|" + c.Arg(2).GetStr());
    });
    // Returns the argument untouched, while TypeOf below reports the type it had on arrival.
    // Together they show whether a value changed on the way in or on the way back.
    Method("Echo", {VT_VARIANT}, VT_VARIANT, [](const Call& c) { return c.Arg(0); });
    Method("TypeOf", {VT_VARIANT}, VT_I4, [](const Call& c) { return Variant::I4(c.Arg(0).vt()); });
    Method("IsNullString", {VT_VARIANT}, VT_BOOL, [](const Call& c) { return Variant::Bool(c.Arg(0).IsNullStr()); });
    // Keeps the raw arguments and flags of a call for the Last... properties. Only Probe and the
    // setter of Value use it, so reading those properties does not overwrite what they report. The
    // handlers copy this lambda, since the local ends with the constructor.
    auto record = [this](const Call& c) {
        last_ = c.Raw();
        lastFlags_ = c.Flags();
    };
    Method("Probe", {VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT}, VT_I4,
           [record](const Call& c) {
               record(c);
               return Variant::I4(static_cast<std::int32_t>(c.Raw().args.size()));
           },
           0);
    Get("Value", {}, VT_VARIANT, [this](const Call&) { return value_; });
    Put("Value", {}, VT_VARIANT, [this, record](const Call& c) {
        record(c);
        value_ = c.Value();
    });
    Get("LastSlotCount", {}, VT_I4, [this](const Call&) { return Variant::I4(static_cast<std::int32_t>(last_.args.size())); });
    Get("LastNamedCount", {}, VT_I4, [this](const Call&) { return Variant::I4(static_cast<std::int32_t>(last_.named.size())); });
    Get("LastFlags", {}, VT_I4, [this](const Call&) { return Variant::I4(lastFlags_); });
    Get("LastSlot", {VT_I4}, VT_VARIANT, [this](const Call& c) {
        // A negative index turns into a huge unsigned number here, so the single comparison below
        // rejects it too: -1 ends in DISP_E_BADINDEX. LastNamed relies on the same conversion.
        auto i = static_cast<std::size_t>(c.Long(0));
        if (i >= last_.args.size()) throw ComError(DISP_E_BADINDEX);
        return last_.args[i];
    });
    Get("LastNamed", {VT_I4}, VT_I4, [this](const Call& c) {
        auto i = static_cast<std::size_t>(c.Long(0));
        if (i >= last_.named.size()) throw ComError(DISP_E_BADINDEX);
        return Variant::I4(last_.named[i]);
    });
    Method("Fail", {VT_I2, VT_BSTR, VT_BSTR, VT_BSTR, VT_I4, VT_I4}, VT_EMPTY, [](const Call& c) -> Variant {
        ExcepInfo e;
        // The code is narrowed to an unsigned 16-bit word, so an argument of -1 is stored as
        // 65535.
        e.code = static_cast<WORD>(c.Short(0));
        e.description = c.Arg(1).GetStr();
        e.source = c.Arg(2).GetStr();
        e.helpFile = c.Arg(3).GetStr();
        e.helpContext = static_cast<std::uint32_t>(c.Long(4));
        e.scode = c.Long(5);
        throw DispatchError(e);
    });
    Method("FailDeferred", {VT_BSTR}, VT_EMPTY, [](const Call& c) -> Variant {
        ExcepInfo e;
        e.code = 77;
        std::string text = c.Arg(0).GetStr();
        // The text is captured by value because the filler can run after this handler and its Call
        // are gone. The description stays empty until then.
        e.deferredFill = [text](ExcepInfo& info) { info.description = "filled: " + text; };
        throw DispatchError(e);
    });
    // Raises the given status alone, without the exception details that Fail and FailDeferred
    // supply.
    Method("FailStatus", {VT_I4}, VT_EMPTY, [](const Call& c) -> Variant { throw ComError(c.Long(0)); });
    Method("NewChild", {VT_BSTR}, VT_DISPATCH, [this](const Call& c) {
        DispatchPtr child = MakeRef<TestChild>(c.Arg(0).GetStr());
        // The application keeps a reference of its own, so a child stays alive after the client
        // releases it, until ClearChildren drops it.
        children_.push_back(child);
        return Variant::Dispatch(child);
    });
    Get("Children", {}, VT_DISPATCH, [this](const Call&) {
        // The collection gets a copy of the list. Children added or cleared later do not change a
        // collection already handed out, and its own references keep its items alive.
        return Variant::Dispatch(MakeRef<TestCollection>(children_));
    });
    Method("ClearChildren", {}, VT_EMPTY, [this](const Call&) {
        children_.clear();
        return Variant();
    });
    Get("ProjectFile", {}, VT_DISPATCH, [this](const Call&) {
        // Made on first use and then kept, so repeated reads give the same object and its name and
        // save count persist between calls.
        if (!project_) project_ = MakeRef<TestChild>("project file");
        return Variant::Dispatch(project_);
    });
    // The answer is an object value holding a null pointer, which differs from the empty Variant
    // returned by methods without a result.
    Get("NullObject", {}, VT_DISPATCH, [](const Call&) { return Variant::Dispatch(DispatchPtr()); });
    Method("IsSame", {VT_DISPATCH, VT_DISPATCH}, VT_BOOL, [](const Call& c) {
        // Compares addresses, not contents. It is true only if both arguments arrive as the very
        // same object in this process; two children with equal names are different.
        return Variant::Bool(c.Arg(0).GetDispatch() == c.Arg(1).GetDispatch());
    });
    Method("Doubles", {VT_I4}, VT_VARIANT, [](const Call& c) {
        std::vector<double> v;
        // A count of 4 gives 0, 0.5, 1 and 1.5, which doubles hold exactly. Zero or a negative
        // count gives an empty array.
        for (int i = 0; i < c.Long(0); ++i) v.push_back(i * 0.5);
        return Variant::DoubleArray(v);
    });
    Method("SumArray", {VT_VARIANT}, VT_R8, [](const Call& c) {
        double s = 0;
        for (double d : c.Arg(0).ToDoubleArray()) s += d;
        return Variant::R8(s);
    });
    Get("ShortValue", {}, VT_I2, [](const Call&) { return Variant::I2(7); });
    // 200 lies above 127, so a reader that took the byte as signed would see -56.
    Get("ByteValue", {}, VT_UI1, [](const Call&) { return Variant::UI1(200); });
    Get("FloatValue", {}, VT_R4, [](const Call&) { return Variant::R4(0.5f); });
    Get("ProcessID", {}, VT_I4, [this](const Call&) {
        // A claimed number other than zero replaces the real process number; setting
        // ClaimProcessID back to 0 restores the real one.
        return Variant::I4(static_cast<std::int32_t>(claimedPid_ ? claimedPid_ : getpid()));
    });
    Put("ClaimProcessID", {}, VT_I4, [this](const Call& c) { claimedPid_ = c.Value().ToLong(); });
    // Who asks, as the transport knows it: a client cannot claim another process here.
    Get("CallerProcess", {}, VT_I4, [](const Call&) {
        return Variant::I4(static_cast<std::int32_t>(CurrentClientProcessId()));
    });
    Get("CallerName", {}, VT_BSTR, [](const Call&) { return Variant::Str(CurrentClient()); });
    // An exception whose texts hold bytes that are not UTF-8 (a damaged file's name, say).
    Method("FailWithRawBytes", {}, VT_EMPTY, [](const Call&) -> Variant {
        ExcepInfo e;
        // None of the three texts is valid UTF-8: 0xff never occurs in it, 0xc3 lacks its
        // following byte, and 0xe2 0x82 is a three-byte sequence cut short by the dot.
        e.description = "bad \xff byte";
        e.source = "src\xc3";
        e.helpFile = "help\xe2\x82.chm";
        e.scode = E_FAIL;
        throw DispatchError(e);
    });
    Get("Tree", {}, VT_DISPATCH, [this](const Call&) {
        // Tree and TreeList share this one tree, whichever is read first. Edits made through one,
        // such as a new name or a removed child, show up through the other.
        if (!tree_) tree_ = MakeTree(21);
        return Variant::Dispatch(DispatchPtr(tree_));
    });
    Get("TreeList", {}, VT_DISPATCH, [this](const Call&) {
        if (!tree_) tree_ = MakeTree(21);
        std::vector<DispatchPtr> items;
        // Walks the children through the dispatch interface, with no count: Child answers a null
        // object past the end, and that stops the loop. On a fresh tree, indexes 0 and 1 give
        // Result and Data, and index 2 ends it. If Child threw for a bad index instead, this loop
        // would break.
        for (long i = 0;; ++i) {
            DispParams p;
            p.args.push_back(Variant::I4(static_cast<std::int32_t>(i)));
            Variant child;
            DISPID id;
            tree_->GetIDsOfNames("Child", id);
            tree_->Invoke(id, DISPATCH_PROPERTYGET, p, &child, nullptr, nullptr);
            if (!child.GetDispatch()) break;
            items.push_back(child.GetDispatchPtr());
        }
        return Variant::Dispatch(MakeRef<TestList>(items));
    });
    Get("LiveObjects", {}, VT_I4, [](const Call&) { return Variant::I4(static_cast<std::int32_t>(LiveObjects())); });
    Method("Crash", {}, VT_EMPTY, [](const Call&) -> Variant {
        // SIGKILL cannot be caught, so no destructor or cleanup runs and the caller gets no
        // answer. The pause keeps the handler from returning before the signal takes effect.
        kill(getpid(), SIGKILL);
        pause();
        return Variant();
    });
    Method("Quit", {}, VT_EMPTY, [this](const Call&) {
        // Counted before the check, so a request that is ignored still shows in QuitCalls, which a
        // client can read because the server goes on running.
        ++quitCalls_;
        if (!ignoreQuit_) ServerRunner::RequestExit(0);
        return Variant();
    });
    Method("LockApp", {}, VT_EMPTY, [this](const Call&) {
        ZfxOleLockApp(this);
        return Variant();
    });
    Method("UnlockApp", {}, VT_EMPTY, [this](const Call&) {
        ZfxOleUnlockApp(this);
        return Variant();
    });
    Get("QuitCalls", {}, VT_I4, [this](const Call&) { return Variant::I4(quitCalls_); });
    Put("IgnoreQuit", {}, VT_BOOL, [this](const Call& c) { ignoreQuit_ = c.Value().ToBool(); });
}

// The handlers work on the live children, so an index is only good until the next Remove or
// SortByID. Setting Name or ID changes what later searches and sorts see but moves nothing by
// itself.
TestElement::TestElement(std::string name, long id, std::string className)
    : name_(std::move(name)), id_(id), className_(std::move(className)) {
    Get("ChildCount", {}, VT_I4, [this](const Call&) { return Variant::I4(static_cast<std::int32_t>(children_.size())); });
    Get("Child", {VT_I4}, VT_DISPATCH, [this](const Call& c) {
        long i = c.Long(0);
        // A bad index yields a null object, not an error; TreeList depends on this to find the
        // end.
        if (i < 0 || static_cast<std::size_t>(i) >= children_.size()) return Variant::Dispatch(DispatchPtr());
        return Variant::Dispatch(DispatchPtr(children_[static_cast<std::size_t>(i)]));
    });
    Get("Name", {}, VT_BSTR, [this](const Call&) { return Variant::Str(name_); });
    Put("Name", {}, VT_BSTR, [this](const Call& c) { name_ = c.Value().GetStr(); });
    Get("ID", {}, VT_I4, [this](const Call&) { return Variant::I4(static_cast<std::int32_t>(id_)); });
    Put("ID", {}, VT_I4, [this](const Call& c) { id_ = c.Value().ToLong(); });
    Get("ClassName", {}, VT_BSTR, [this](const Call&) { return Variant::Str(className_); });
    Get("Parent", {}, VT_DISPATCH, [this](const Call&) { return Variant::Dispatch(parent_); });
    Method("FindOneName", {VT_BSTR, VT_I4, VT_BOOL}, VT_DISPATCH, [this](const Call& c) {
        // A search without a match becomes a null object.
        return Variant::Dispatch(FindByName(c.Arg(0).GetStr(), c.Bool(2)));
    });
    Method("SortByID", {}, VT_EMPTY, [this](const Call&) {
        // The sort is stable because IDs need not be unique: P1 and P2 in the sample tree both
        // have ID 3 and keep their order.
        std::stable_sort(children_.begin(), children_.end(),
                         [](const RefPtr<TestElement>& a, const RefPtr<TestElement>& b) { return a->id_ < b->id_; });
        return Variant();
    });
    Method("Remove", {VT_I4}, VT_BOOL, [this](const Call& c) {
        long i = c.Long(0);
        if (i < 0 || static_cast<std::size_t>(i) >= children_.size()) return Variant::Bool(false);
        // The back pointer has to be cleared before the erase, which may drop the last reference
        // to the child. A child that a client still holds then reports a null parent. Later
        // children move down by one, so the former index 2 becomes 1 after removing 1.
        children_[static_cast<std::size_t>(i)]->parent_ = nullptr;
        children_.erase(children_.begin() + i);
        return Variant::Bool(true);
    });
}

TestElement::~TestElement() {
    // A client may hold a child longer than its parent lives; without this, its Parent property
    // would reach a destroyed object.
    for (auto& c : children_) c->parent_ = nullptr;
}

// The child must not be null. It is not taken out of an earlier parent's list and duplicates are
// not detected, so add an element to one parent, once.
void TestElement::Add(const RefPtr<TestElement>& child) {
    child->parent_ = this;
    children_.push_back(child);
}

// Searches depth first and leaves out the element itself: each child is compared, then its whole
// subtree, before the next sibling. From the sample root, "P1" is found after Result, EtaMatrix,
// the CLF function and Data. The first match wins among equal names, and the returned pointer
// carries no reference of its own.
TestElement* TestElement::FindByName(const std::string& name, bool recursive) {
    for (auto& c : children_) {
        if (c->name_ == name) return c.get();
        if (recursive)
            if (TestElement* f = c->FindByName(name, true)) return f;
    }
    return nullptr;
}

// The size of the value block is taken from the members, as the parameters have been moved from by
// then. Members are initialized in the order of their declaration, so the class must declare the
// row and column names before the values.
TestFunction::TestFunction(std::string name, long id, std::string className, std::vector<std::string> rows,
                           std::vector<std::string> columns, int bands)
    : TestElement(std::move(name), id, std::move(className)),
      rows_(std::move(rows)),
      columns_(std::move(columns)),
      values_(static_cast<std::size_t>(bands) * rows_.size() * columns_.size()),
      bands_(bands) {
    // Each cell gets a value that tells its position: band 1, row 0, column 1 holds 1 + 0 + 100 +
    // 0.5 = 101.5. A swapped row and column therefore shows up in a test.
    for (int b = 0; b < bands_; ++b)
        for (long r = 0; r < static_cast<long>(rows_.size()); ++r)
            for (long c = 0; c < static_cast<long>(columns_.size()); ++c) At(b, r, c) = b + 10.0 * r + 100.0 * c + 0.5;
    // Gives the position of the first equal name, or -1 if there is none, so an unknown name is an
    // answer and not an error.
    auto indexOf = [](const std::vector<std::string>& names, const std::string& n) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == n) return Variant::I4(static_cast<std::int32_t>(i));
        return Variant::I4(-1);
    };
    Get("DataCount", {}, VT_I4, [this](const Call&) { return Variant::I4(bands_); });
    Method("SetDataIndex", {VT_I4, VT_R8}, VT_EMPTY, [](const Call&) { return Variant(); });
    // The shape decides which methods exist and how many indexes they take. Two or more rows make
    // a matrix, read by band, row and column; one row with two columns is read by band and column;
    // anything else is read by band alone.
    const bool isMatrix = rows_.size() > 1;
    const bool isClf = !isMatrix && columns_.size() == 2;
    if (isMatrix) {
        Method("GetRowSubsystemIndex", {VT_BSTR}, VT_I4, [this, indexOf](const Call& c) { return indexOf(rows_, c.Arg(0).GetStr()); });
        Method("GetColSubsystemIndex", {VT_BSTR}, VT_I4, [this, indexOf](const Call& c) { return indexOf(columns_, c.Arg(0).GetStr()); });
        Method("GetValue", {VT_I4, VT_I4, VT_I4}, VT_R8, [this](const Call& c) { return Variant::R8(At(c.Long(0), c.Long(1), c.Long(2))); });
        Method("SetValue", {VT_I4, VT_I4, VT_I4, VT_R8}, VT_EMPTY, [this](const Call& c) {
            At(c.Long(0), c.Long(1), c.Long(2)) = c.Double(3);
            return Variant();
        });
    } else if (isClf) {
        Method("GetSubsystemIndex", {VT_BSTR}, VT_I4, [this, indexOf](const Call& c) { return indexOf(columns_, c.Arg(0).GetStr()); });
        Method("GetSubsystem", {VT_I4}, VT_BSTR, [this](const Call& c) {
            long i = c.Long(0);
            if (i < 0 || i > 1) throw ComError(DISP_E_BADINDEX);
            return Variant::Str(columns_[static_cast<std::size_t>(i)]);
        });
        // The only row is fixed at 0, so the second argument selects the column.
        Method("GetValue", {VT_I4, VT_I4}, VT_R8, [this](const Call& c) { return Variant::R8(At(c.Long(0), 0, c.Long(1))); });
        Method("SetValue", {VT_I4, VT_I4, VT_R8}, VT_EMPTY, [this](const Call& c) {
            At(c.Long(0), 0, c.Long(1)) = c.Double(2);
            return Variant();
        });
    } else {
        // This branch reads row 0 and column 0, so it needs at least one name in each list.
        Method("GetSubsystem", {}, VT_BSTR, [this](const Call&) { return Variant::Str(rows_[0]); });
        Method("GetValue", {VT_I4}, VT_R8, [this](const Call& c) { return Variant::R8(At(c.Long(0), 0, 0)); });
        Method("SetValue", {VT_I4, VT_R8}, VT_EMPTY, [this](const Call& c) {
            At(c.Long(0), 0, 0) = c.Double(1);
            return Variant();
        });
    }
}

// Returns a reference, so getters and setters share one bounds check, made before the index is
// computed. The reference stays good because the block is never resized after construction.
double& TestFunction::At(long band, long row, long column) {
    if (band < 0 || band >= bands_ || row < 0 || static_cast<std::size_t>(row) >= rows_.size() || column < 0 ||
        static_cast<std::size_t>(column) >= columns_.size())
        throw DispatchError(1, "index outside the function", "TestFunction");
    // Bands lie one after another, each stored row by row. With 2 rows and 2 columns, band 1, row
    // 0, column 1 is (1 * 2 + 0) * 2 + 1 = 5.
    return values_[(static_cast<std::size_t>(band) * rows_.size() + static_cast<std::size_t>(row)) * columns_.size() +
                   static_cast<std::size_t>(column)];
}

// Same behaviour as TestCollection, but the number of items is called Size and not Count.
TestList::TestList(std::vector<DispatchPtr> items) : items_(std::move(items)) {
    Get("Size", {}, VT_I4, [this](const Call&) { return Variant::I4(static_cast<std::int32_t>(items_.size())); });
    Get("Item", {VT_I4}, VT_DISPATCH, [this](const Call& c) {
        long i = c.Long(0);
        if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) return Variant::Dispatch(DispatchPtr());
        return Variant::Dispatch(items_[static_cast<std::size_t>(i)]);
    });
}

// Builds one function of each shape: P1 and P2 are single cells, EtaMatrix is 2 by 2, and the CLF
// function has one row and two columns. The bands argument sets how many value sets each one
// holds.
RefPtr<TestElement> MakeTree(int bands) {
    auto root = MakeRef<TestElement>("Project", 1, "CBRIXProject");
    auto data = MakeRef<TestElement>("Data", 60);
    data->Add(RefPtr<TestElement>(new TestFunction("P1", 3, "CZePowerFunc", {"Cav1"}, {"Cav1"}, bands)));
    data->Add(RefPtr<TestElement>(new TestFunction("P2", 3, "CZePowerFunc", {"Plate"}, {"Plate"}, bands)));
    auto result = MakeRef<TestElement>("Result", 7);
    result->Add(RefPtr<TestElement>(
        new TestFunction("EtaMatrix", 20, "CZeMatFunc", {"Cav1", "Plate"}, {"Cav1", "Plate"}, bands)));
    result->Add(RefPtr<TestElement>(
        new TestFunction("CLF Cav1-Plate", 21, "CZeClfFunc", {"Cav1-Plate"}, {"Cav1", "Plate"}, bands)));
    // Result goes in first and so is child 0, which also matches the order by ID, 7 before 60.
    root->Add(result);
    root->Add(data);
    return root;
}

TestChild::TestChild(std::string name) : name_(std::move(name)) {
    Get("Name", {}, VT_BSTR, [this](const Call&) { return Variant::Str(name_); });
    Put("Name", {}, VT_BSTR, [this](const Call& c) { name_ = c.Value().GetStr(); });
    // Nothing is written; the call only raises the counter that Saves reports, and answers true.
    Method("Save", {}, VT_BOOL, [this](const Call&) { return Variant::Bool(++saves_ > 0); });
    Get("Saves", {}, VT_I4, [this](const Call&) { return Variant::I4(saves_); });
}

// Holds references to its items, so they outlive a ClearChildren on the application. A bad index
// gives a null object.
TestCollection::TestCollection(std::vector<DispatchPtr> items) : items_(std::move(items)) {
    Get("Count", {}, VT_I4, [this](const Call&) { return Variant::I4(static_cast<std::int32_t>(items_.size())); });
    Get("Item", {VT_I4}, VT_DISPATCH, [this](const Call& c) {
        auto i = c.Long(0);
        if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) return Variant::Dispatch(DispatchPtr());
        return Variant::Dispatch(items_[static_cast<std::size_t>(i)]);
    });
}

}  // namespace testserver
