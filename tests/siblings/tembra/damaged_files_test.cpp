// The TEMBRA stand-in reads project files and data files that anybody may have edited. Every
// value of a saved project is damaged in turn and the project is used through the client (the
// application living in this process): each damage is either refused with a message or gives
// a project whose members answer or raise a server exception, never a crash or a read past a
// table (this test runs under the address sanitizer too).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/exchange/brix.h"
#include "platform/automation/registry.h"
#include "siblings/sea/fixtures.h"
#include "siblings/sea/measured.h"
#include "siblings/tembra/project.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class DamagedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tembra_damaged_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        unsetenv("TEMBRA_TRACE");
        automation::RegisterInProcessFactory("TEMBRA.Application", [] {
            return automation::DispatchPtr(automation::MakeRef<tembra::Application>());
        });
        path_ = (dir_ / "project.json").string();
        sea::writeMeasuredProject(sea::smallTruthModel(), {}, path_);
    }
    void TearDown() override {
        automation::UnregisterClass("TEMBRA.Application");
        fs::remove_all(dir_);
    }

    // Opens the file and uses every kind of object once. Returns whether it opened.
    bool Exercise(const std::string& file) {
        CBRIXSysWrapper w;
        if (!w.Start()) return false;
        bool opened = false;
        auto tryCall = [](const std::function<void()>& f) {
            try {
                f();
            } catch (const COleDispatchException& e) {
                // A refusal is what a damaged file may give, but never one without a reason.
                EXPECT_FALSE(e.m_strDescription.empty());
            }
        };
        tryCall([&] { opened = w.OpenProjectFile(file.c_str()); });
        if (!opened) return false;
        tryCall([&] {
            CStringVector names;
            w.GetSubsystems(names);
            w.GetFreqList(names);
            w.GetTargetSubsystemList(names);
        });
        tryCall([&] {
            CZeCOM_BRIXDaqData exp;
            if (w.GetExpSEAData(exp)) exp.GetEnergyRatio("EngineBay", "Cabin", 2, TRUE, FALSE);
            CZeCOM_BRIXDaqData daq;
            if (w.GetDAQData(daq)) {
                CZeCOM_MatFunc m;
                daq.GetAllTargetEnergy(m);
                daq.UpdateExpSEAData();
            }
        });
        CZeCOM_MElementList list;
        CZeCOM_BRIXModelData md;
        tryCall([&] {
            if (!w.GetBRIXModelData(list) || !list.GetItem(0, md)) return;
            md.GetTotalDlf("Cabin", 3);
            md.GetModalDensity("Roof", 3);
            md.InitClf(1e-20, TRUE);
            md.UpdateMaxClfs();
        });
        tryCall([&] {
            CZeCOM_MaxClfData max;
            if (md.IsNull() || !md.GetMaxClfs(&max)) return;
            for (long k = 0; k < max.GetChildCount(); ++k) {
                CZeCOM_ClfFunc f;
                if (max.GetChild(k, f)) f.GetValue(0, 1);
            }
        });
        tryCall([&] {
            CZeCOM_MatFunc eta;
            if (md.IsNull() || !md.GetEtaMatrix(eta)) return;
            CDispParams p(1);
            p.SetString(0, (dir_ / "export.txt").string());
            eta.GetDispatch().CallBool("Export", &p);
        });
        tryCall([&] {
            CZeCOM_BRIXUserData set;
            if (!md.IsNull() && w.FindOneName("Idle", 1, TRUE, set)) set.CalcInputPower(md.GetDispatch().GetIDispatch());
        });
        tryCall([&] {
            CZeCOM_BRIXProject p;
            CZeCOM_BRIXResultData r;
            if (!md.IsNull() && w.GetProject(p)) p.Solve(md, "Idle", TRUE, r);
        });
        tryCall([&] {
            CZeCOM_BRIXResultData r;
            if (!w.FindOneName("ResultIdle", 1, TRUE, r)) return;
            std::vector<double> levels;
            r.GetSoundPressureLevel("Cabin", levels);
            CZeCOM_BRIXIinputContributoin ic;
            if (r.CalcInputContribution("Cabin", ic)) ic.GetValue(1, 0, 1);
            CZeCOM_BRIXPowerContribution pc;
            if (r.CalcPowerContribution("Cabin", pc)) pc.GetValue(1, 0, 2);
        });
        tryCall([&] {
            CStringVector names;
            w.GetSubsystems(names);
            CZeCOM_BRIXUserData u;
            w.CalcMultiExpClfs("Cabin", names, FALSE, u, TRUE);
        });
        w.ReleaseAll();
        return true;
    }

    fs::path dir_;
    std::string path_;
};

// Every kind of damage to one value.
json Damage(const json& v, size_t k) {
    switch (k % 6) {
        case 0: return nullptr;
        case 1: return "x";
        case 2: return json::array();
        case 3: return -1;
        case 4: return 1e308;
        default:
            if (v.is_array() && !v.empty()) {
                json shorter = v;
                shorter.erase(shorter.size() - 1);
                return shorter;
            }
            return json::object();
    }
}

// The places of every object member below `j`.
void EachMember(const json& j, const json::json_pointer& at, std::vector<json::json_pointer>& out) {
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            out.push_back(at / it.key());
            EachMember(it.value(), at / it.key(), out);
        }
    } else if (j.is_array()) {
        // The first elements stand for the rest: an array's entries all have one form.
        for (size_t i = 0; i < j.size() && i < 2; ++i) EachMember(j[i], at / i, out);
    }
}

TEST_F(DamagedFiles, EveryValueOfASavedProjectDamagedInTurn) {
    {
        // A saved project with model data, an imported input, a result and user data.
        CBRIXSysWrapper w;
        ASSERT_TRUE(w.Start());
        ASSERT_TRUE(w.OpenProjectFile(path_.c_str()));
        ASSERT_TRUE(w.CreateSimpleInitialModel());
        ASSERT_EQ(w.ImportData((dir_ / "IP_Idle.txt").string(), ""), "Idle");
        ASSERT_EQ(w.ImportData((dir_ / "EXP_ER.txt").string(), "ER Database"), "ER Database");
        CZeCOM_MElementList list;
        CZeCOM_BRIXModelData md;
        ASSERT_TRUE(w.GetBRIXModelData(list) && list.GetItem(0, md));
        CZeCOM_BRIXProject p;
        CZeCOM_BRIXResultData r;
        ASSERT_TRUE(w.GetProject(p) && p.Solve(md, "Idle", TRUE, r));
        CZeCOM_Func spl;
        ASSERT_TRUE(r.CalcSPL("Cabin", spl));
        CZeCOM_BRIXIinputContributoin ic;
        ASSERT_TRUE(r.CalcInputContribution("Cabin", ic));
        CZeCOM_BRIXUserData u;
        ASSERT_TRUE(w.AddUserDefineData("Modified AIP ER", 6, u));
        CZeCOM_Func f;
        u.AddEnergyRatioData("EngineBay", "Cabin", f);
        f.SetValue(0, 0.5);
        CZeCOM_BRIXDaqData daq;
        ASSERT_TRUE(w.GetDAQData(daq));
        CZeCOM_BRIXExp pair;
        ASSERT_TRUE(daq.AddExpPair("Cabin", "Cabin", 0, pair));
        CZeCOM_DAQExperiment e;
        pair.AddNewExpData(FALSE, e);
        e.SetEnabled(TRUE);
        CZeCOM_Func dlf;
        e.AddDlfData(0, 3, dlf);
        dlf.SetValue(1, 0.05);
        ASSERT_TRUE(w.Save());
        w.ReleaseAll();
    }
    std::ifstream in(path_);
    const json saved = json::parse(in);
    ASSERT_TRUE(saved.contains("tembra"));

    const std::string file = (dir_ / "damaged.json").string();
    size_t cases = 0, opened = 0;
    std::vector<json::json_pointer> places;
    EachMember(saved, json::json_pointer(), places);
    for (size_t s = 0; s < places.size(); ++s) {
        json probe = saved;
        probe[places[s]] = Damage(saved[places[s]], s);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << probe.dump();
        opened += Exercise(file) ? 1 : 0;
        ++cases;
    }
    EXPECT_GT(cases, 100u);
    EXPECT_GT(opened, 0u);     // some damage is harmless where it is read
    EXPECT_LT(opened, cases);  // and much of it is refused
    EXPECT_TRUE(Exercise(path_));
}

TEST_F(DamagedFiles, CutDataFilesAreRefusedWithAMessage) {
    std::ifstream in(dir_ / "IP_Idle.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::ifstream er(dir_ / "EXP_ER.txt", std::ios::binary);
    const std::string erText((std::istreambuf_iterator<char>(er)), {});
    CBRIXSysWrapper w;
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(w.OpenProjectFile(path_.c_str()));
    size_t imported = 0, refused = 0;
    for (const std::string* source : {&text, &erText})
        for (size_t cut = 0; cut < source->size(); cut += 1 + source->size() / 97) {
            const std::string file = (dir_ / "cut.txt").string();
            std::ofstream(file, std::ios::binary | std::ios::trunc) << source->substr(0, cut);
            try {
                CDispParams p(2);
                p.SetString(0, file);
                p.SetBool(1, FALSE);
                CDispatch model = w.GetModelProject();
                IDispatch* r = model.CallDispatch("ImportData", &p);
                if (r) {
                    r->Release();
                    ++imported;
                }
            } catch (const COleDispatchException& e) {
                EXPECT_FALSE(e.m_strDescription.empty());
                ++refused;
            }
        }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(imported, 0u);  // a file cut between items still holds whole items
    w.ReleaseAll();
}

}  // namespace
