// How the BRIX client meets answers that the stand-in never gives: missing collections,
// results of another type, creating members that create nothing, a list that fails half way.
// A small in-process application gives those answers; each is computed from what it is asked.
#include <gtest/gtest.h>

#include <functional>

#include "app/base/uiservices.h"
#include "app/exchange/brix.h"
#include "melmt/functable.h"
#include "platform/automation/registry.h"
#include "tests/siblings/tembra/expect_dispatch_error.h"

namespace {

using automation::DispatchError;
using automation::DispatchObject;
using automation::DispatchPtr;
using automation::MakeRef;
using automation::Variant;
using namespace automation;  // VT_ codes

template <class T, class... A>
Variant New(A&&... a) {
    return Variant::Dispatch(DispatchPtr(MakeRef<T>(std::forward<A>(a)...)));
}

// "Count" and "Item"; the item at `refuse` raises.
class Names : public DispatchObject {
public:
    Names(std::vector<std::string> names, long refuse) : names_(std::move(names)), refuse_(refuse) {
        Get("Count", {}, VT_I4, [this](const Call&) { return Variant::I4(static_cast<int>(names_.size())); });
        Get("Item", {VT_I4}, VT_BSTR, [this](const Call& c) {
            if (c.Long(0) == refuse_) throw DispatchError(1, "item " + std::to_string(refuse_) + " refused");
            return Variant::Str(names_.at(static_cast<size_t>(c.Long(0))));
        });
    }

private:
    std::vector<std::string> names_;
    long refuse_;
};

class EmptyList : public DispatchObject {
public:
    EmptyList() {
        Get("Size", {}, VT_I4, [](const Call&) { return Variant::I4(0); });
        Get("Item", {VT_I4}, VT_DISPATCH, [](const Call&) { return Variant::Dispatch(nullptr); });
    }
};

// Every creating or finding member creates nothing.
class Barren : public DispatchObject {
public:
    Barren() {
        auto none = [](const Call&) { return Variant::Dispatch(nullptr); };
        Method("AddClfData", {VT_BSTR, VT_BSTR, VT_BSTR}, VT_DISPATCH, none, 2);
        Method("GetClf", {VT_BSTR, VT_BSTR}, VT_DISPATCH, none);
        Method("AddEnergyRatioData", {VT_BSTR, VT_BSTR}, VT_DISPATCH, none);
        Method("AddNewExpData", {VT_BOOL}, VT_DISPATCH, none);
        Method("AddDlfData", {VT_I2, VT_I4}, VT_DISPATCH, none);
        Method("AddExpPair", {VT_BSTR, VT_BSTR, VT_I2}, VT_DISPATCH, none);
        Method("CalcSPL", {VT_BSTR}, VT_DISPATCH, none);
    }
};

// Answers of the wrong automation type: values as text, a long for a BOOL, arrays of variants.
class WrongTypes : public DispatchObject {
public:
    WrongTypes() {
        Method("GetEnergyRatio", {VT_BSTR, VT_BSTR, VT_I4, VT_BOOL, VT_BOOL}, VT_VARIANT,
               [](const Call& c) { return Variant::Str(std::to_string(c.Long(2) + 0.5)); });
        Method("GetTotalDlf", {VT_BSTR, VT_I4}, VT_VARIANT, [](const Call& c) { return Variant::I4(c.Long(1)); });
        Method("GetModalDensity", {VT_BSTR, VT_I4}, VT_VARIANT,
               [](const Call& c) { return Variant::Str(std::to_string(c.Long(1) * 2 + 1)); });
        Method("GetTargetSpl", {VT_BSTR, VT_BSTR, VT_I4, VT_BOOL, VT_I4}, VT_VARIANT, [](const Call& c) {
            return Variant::VariantArray({Variant::R8(c.Long(4)), Variant::R8(2 * c.Long(4))});
        });
        Method("GetSoundPressureLevel", {VT_BSTR}, VT_VARIANT, [](const Call& c) {
            return Variant::I4(static_cast<int>(c.String(0).size()));
        });
        Method("GetExpPair", {VT_BSTR, VT_BSTR, VT_BSTR, VT_I4}, VT_VARIANT,
               [](const Call& c) { return Variant::Bool(c.String(0) == c.String(1)); });
    }
};

// The model project. `collection`: the subsystem collection is missing (false) or empty.
class Model : public DispatchObject {
public:
    explicit Model(bool collection) {
        Get("Subsystems", {}, VT_DISPATCH, [collection](const Call&) {
            return collection ? New<Names>(std::vector<std::string>{}, -1) : Variant::Dispatch(nullptr);
        });
        Get("OctaveManager", {}, VT_DISPATCH, [](const Call&) { return Variant::Dispatch(nullptr); });
        Method("GetTargetSubsystemList", {}, VT_DISPATCH, [collection](const Call&) -> Variant {
            if (!collection) throw DispatchError(7, "no targets in this model");
            return New<Names>(std::vector<std::string>{"Cabin", "Trunk", "Rear"}, 1);
        });
        // A long 1 for a path ending in "1", a BOOL for any other.
        Method("ExportData", {VT_BSTR, VT_DISPATCH, VT_BOOL}, VT_VARIANT, [](const Call& c) {
            const std::string path = c.String(0);
            return path.back() == '1' ? Variant::I4(1) : Variant::Bool(c.Bool(2));
        });
        Get("ExpSEAData", {}, VT_DISPATCH, [](const Call&) { return New<EmptyList>(); });
        Get("ASEAModelData", {}, VT_DISPATCH, [](const Call&) { return Variant::Dispatch(nullptr); });
        Get("DAQData", {}, VT_DISPATCH, [](const Call&) { return New<WrongTypes>(); });
        // A file that cannot be read raises; one that can gives its line count, not an object.
        Method("ImportData", {VT_BSTR, VT_BOOL}, VT_VARIANT, [](const Call& c) -> Variant {
            if (c.String(0).find("bad") != std::string::npos) throw DispatchError(5, "cannot read " + c.String(0));
            return Variant::I4(static_cast<int>(c.String(0).size()));
        });
    }
};

class File : public DispatchObject {
public:
    explicit File(bool collection) : model_(New<Model>(collection)) {
        Get("Project", {}, VT_DISPATCH, [this](const Call&) { return model_; });
        Get("Path", {}, VT_BSTR, [](const Call&) { return Variant::Str("/odd/project.json"); });
        Method("CreateSimpleInitialModel", {}, VT_DISPATCH, [](const Call&) { return Variant::Dispatch(nullptr); });
        Method("AddUserDefineData", {VT_BSTR, VT_I2}, VT_DISPATCH, [](const Call&) { return New<Barren>(); });
        Method("CalcMultiExpClfs", {VT_BSTR, VT_ARRAY | VT_BSTR, VT_I4, VT_BOOL, VT_I4}, VT_DISPATCH,
               [](const Call&) { return Variant::Dispatch(nullptr); });
    }

private:
    Variant model_;
};

class App : public DispatchObject {
public:
    explicit App(bool collection) : file_(New<File>(collection)) {
        Get("ProjectFile", {}, VT_DISPATCH, [this](const Call&) { return file_; });
        // Opening closes what was open; a path that is not there opens nothing.
        Method("OpenProjectFile", {VT_BSTR}, VT_DISPATCH, [this, collection](const Call& c) {
            file_ = c.String(0) == "/odd/project.json" ? New<File>(collection) : Variant::Dispatch(nullptr);
            return file_;
        });
    }

private:
    Variant file_;
};

class OddAnswers : public ::testing::Test {
protected:
    void Start(bool collection) {
        automation::RegisterInProcessFactory("TEMBRA.Application", [collection] {
            return DispatchPtr(MakeRef<App>(collection));
        });
        ASSERT_TRUE(w_.Start());
        ASSERT_EQ(w_.GetFilePathName(), "/odd/project.json");  // the open project is held at once
    }
    void TearDown() override {
        w_.ReleaseAll();
        automation::UnregisterClass("TEMBRA.Application");
    }
    CBRIXSysWrapper w_;
};

TEST_F(OddAnswers, MissingCollectionsAndManagersRaiseTheirTexts) {
    Start(false);
    CStringVector list = {"old"};
    ExpectDispatchError([&] { w_.GetSubsystems(list); }, 2, "BRIXSys_COM:Subsystems");
    EXPECT_TRUE(list.empty());
    ExpectDispatchError([&] { w_.GetSourceSubsystems(list); }, 2, "BRIXSys_COM:Subsystems");
    list = {"kept"};
    ExpectDispatchError([&] { w_.GetFreqList(list); }, 2, "BRIXSys_COM:GetFreqList");
    EXPECT_EQ(list, CStringVector{"kept"});  // the frequency list is never emptied
    ExpectDispatchError([&] { w_.CreateSimpleInitialModel(); }, 2, "BRIXSys_COM:CreateSimpleInitialModel");
}

TEST_F(OddAnswers, AnOpenThatGivesNoProjectFileLetsGoOfTheOldOne) {
    Start(true);
    EXPECT_FALSE(w_.OpenProjectFile("/odd/missing.json"));
    ExpectDispatchError([&] { w_.GetFilePathName(); }, 2, "ZE_COM:Project not available");
    ExpectDispatchError([&] { w_.GetModelProject(); }, 2, "BRIX_COM:Model Project not available");
    EXPECT_TRUE(w_.OpenProjectFile("/odd/project.json"));
    EXPECT_EQ(w_.GetFilePathName(), "/odd/project.json");
}

TEST_F(OddAnswers, AnEmptySubsystemCollectionGivesNoNames) {
    Start(true);
    CStringVector list = {"old"};
    EXPECT_EQ(w_.GetSubsystems(list), 0);
    EXPECT_TRUE(list.empty());
}

// The server's refusal of the list itself means no targets; a refusal half way through gives
// no half list but the error.
TEST_F(OddAnswers, TargetListNeverComesBackHalfRead) {
    Start(false);
    CStringVector list = {"old"};
    EXPECT_EQ(w_.GetTargetSubsystemList(list), 0);
    EXPECT_TRUE(list.empty());
    w_.ReleaseAll();
    automation::UnregisterClass("TEMBRA.Application");
    Start(true);
    list = {"old"};
    ExpectDispatchError([&] { w_.GetTargetSubsystemList(list); }, 1, "item 1 refused");
    EXPECT_TRUE(list.empty());
}

TEST_F(OddAnswers, CreatingMembersThatCreateNothingRaiseTheirTexts) {
    Start(true);
    CZeCOM_BRIXUserData user;
    ASSERT_TRUE(w_.AddUserDefineData("x", 2, user));
    CZeCOM_GClfData g;
    CZeCOM_BRIXExp pair;
    CZeCOM_DAQExperiment experiment;
    for (CZeCOMObject* p : std::vector<CZeCOMObject*>{&g, &pair, &experiment}) p->SetDispatch(user.GetDispatch());
    CZeCOM_ClfFunc clf;
    CZeCOM_Func f;
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"BRIX_COM:AddClfFunc", [&] { user.AddClfData("a", "b", clf); }},
        {"BRIX_COM:AddEnergyRatioData", [&] { user.AddEnergyRatioData("a", "b", f); }},
        {"BRIX_COM:AddNewExpData", [&] { pair.AddNewExpData(FALSE, experiment); }},
        {"CZeCOM_DAQExperiment:AddDLFData", [&] { experiment.AddDlfData(0, 21, f); }},
        {"CZeCOM_GClfData:AddClfFunc", [&] { g.AddClfData("a", "b", clf); }},
        {"CZeCOM_GClfData:AddClfFunc", [&] { g.AddClfData("a", "b", clf, "group"); }},
    };
    for (const auto& [text, call] : cases) {
        SCOPED_TRACE(text);
        ExpectDispatchError(call, 2, text);
    }
    // Members that only find or compute give FALSE and leave the proxy as it was.
    CZeCOM_BRIXUserData found;
    found.SetDispatch(user.GetDispatch());
    IDispatch* before = found.GetDispatch().GetIDispatch();
    EXPECT_FALSE(w_.CalcMultiExpClfs("Cabin", {"Roof"}, FALSE, found, TRUE));
    EXPECT_FALSE(user.GetClf("a", "b", clf));
    EXPECT_THROW(clf.GetDispatch(), COleDispatchException);  // still nothing attached
    CZeCOM_BRIXDaqData daq;
    ASSERT_TRUE(w_.GetDAQData(daq));
    CZeCOM_BRIXResultData result;
    result.SetDispatch(user.GetDispatch());
    EXPECT_FALSE(result.CalcSPL("Cabin", f));
    EXPECT_EQ(found.GetDispatch().GetIDispatch(), before);
}

TEST_F(OddAnswers, ResultsOfAnotherTypeGiveTheDefault) {
    Start(true);
    CZeCOM_BRIXDaqData daq;
    ASSERT_TRUE(w_.GetDAQData(daq));
    // A ratio sent as text is no ratio; a modal density read as a double converts.
    EXPECT_EQ(daq.GetEnergyRatio("a", "b", 3, TRUE, FALSE), 0.0);
    CZeCOM_SEAModelData md;
    md.SetDispatch(daq.GetDispatch());
    EXPECT_EQ(md.GetTotalDlf("a", 4), 0.0);
    EXPECT_EQ(md.GetModalDensity("a", 4), 9.0);

    std::vector<double> levels = {1.0};
    EXPECT_FALSE(daq.GetTargetSpl("a", "b", levels, TRUE, 5));  // an array of variants, not doubles
    EXPECT_TRUE(levels.empty());
    CZeCOM_BRIXResultData r;
    r.SetDispatch(daq.GetDispatch());
    levels = {1.0};
    EXPECT_FALSE(r.GetSoundPressureLevel("Cabin", levels));
    EXPECT_EQ(levels, std::vector<double>{1.0});

    // A pair found as TRUE rather than an object is not found; the proxy keeps what it held.
    CZeCOM_BRIXExp pair;
    pair.SetDispatch(daq.GetDispatch());
    IDispatch* before = pair.GetDispatch().GetIDispatch();
    EXPECT_FALSE(daq.GetExpPair("Cabin", "Cabin", "CD", 1, pair));
    EXPECT_EQ(pair.GetDispatch().GetIDispatch(), before);

    // Only a BOOL TRUE is a written file.
    CZeCOM_MElement element;
    element.SetDispatch(daq.GetDispatch());
    EXPECT_FALSE(w_.ExportData("/tmp/out1", element, TRUE));
    EXPECT_TRUE(w_.ExportData("/tmp/out", element, TRUE));
    EXPECT_FALSE(w_.ExportData("/tmp/out", element, FALSE));
}

TEST_F(OddAnswers, EmptyOrMissingDataListsGiveFalse) {
    Start(true);
    CZeCOM_BRIXDaqData exp;
    EXPECT_FALSE(w_.GetExpSEAData(exp));
    EXPECT_THROW(exp.GetDispatch(), COleDispatchException);  // left empty
    CZeCOM_SEAModelData model;
    EXPECT_FALSE(w_.GetASEAModelData(model));
}

TEST_F(OddAnswers, ImportShowsTheServersReasonAndANonObjectGivesNothing) {
    Start(true);
    qelso::ScopedScriptedUi ui;
    EXPECT_EQ(w_.ImportData("/data/bad.txt", "Name"), "");
    ASSERT_EQ(ui->shown().size(), 1u);
    EXPECT_EQ(ui->shown()[0].text, "cannot read /data/bad.txt");
    EXPECT_EQ(w_.ImportData("/data/good.txt", "Name"), "");
    EXPECT_EQ(ui->shown().size(), 1u);
}

}  // namespace
