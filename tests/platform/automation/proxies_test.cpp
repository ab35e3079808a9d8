// The model-element proxies against a served model tree, in-process and across the bus.
// Expected values come from the tree's rule: band b, row r, column c holds b + 10 r + 100 c + 0.5.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "melmt/zecom_func.h"
#include "melmt/zecom_lock.h"
#include "melmt/zecom_melement.h"
#include "tests/platform/automation/test_support.h"
#include "tests/platform/automation/testserver/testobjects.h"

using namespace automation;

namespace {

// Runs the same proxy tests on objects in this process and on a server across the bus, so both
// routes must give equal answers. The fixture attaches the application, fetches the model tree
// into project_, and the tests reach elements from there by position or by name search. Lookups
// fill an out parameter and return whether they did, leaving it untouched on failure. Function
// proxies are then set on the dispatch of an element found this way. The last test stands outside
// the fixture and checks that a lock keeps a server process alive without clients.
enum class Where { InProcess, Bus };

class Proxies : public testing::TestWithParam<Where> {
protected:
    void SetUp() override {
        DispatchPtr root;
        if (GetParam() == Where::InProcess) {
            root = MakeRef<testserver::TestApp>();
        } else {
            std::string error;
            // A fatal failure in SetUp makes the framework skip the test body, so no test runs on
            // an unattached fixture.
            ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
        }
        app_.AttachDispatch(root.Detach());
        ASSERT_TRUE(CZeCOMObject::AttachResult(project_, app_.GetDispatch("Tree")));
    }
    void TearDown() override {
        // The tree goes before the application it came from, and the fixture then holds no
        // reference between tests.
        project_.Release();
        app_.ReleaseDispatch();
    }
    // Rule(4, 0, 1) is 4 + 0 + 100 + 0.5 = 104.5. Whole numbers plus a half are exact in a double,
    // so the tests may compare with EXPECT_EQ.
    static double Rule(long b, long r, long c) { return b + 10.0 * r + 100.0 * c + 0.5; }

    CDispatch app_;
    CZeCOM_MElement project_;
};

TEST_P(Proxies, WalkTheTreeByChildrenAndNames) {
    EXPECT_EQ(project_.GetName(), "Project");
    EXPECT_EQ(project_.GetClassName(), "CBRIXProject");
    ASSERT_EQ(project_.GetChildCount(), 2);
    CZeCOM_MElement result, data, missing;
    ASSERT_TRUE(project_.GetChild(0, result));
    EXPECT_EQ(result.GetName(), "Result");
    EXPECT_EQ(result.GetID(), 7);
    // Two children mean positions 0 and 1, so 2 is the first one outside.
    EXPECT_FALSE(project_.GetChild(2, missing));
    EXPECT_TRUE(missing.IsNull());  // left as it was

    // Recursive search finds a grandchild; a flat one does not.
    CZeCOM_MElement found;
    EXPECT_TRUE(project_.FindOneName("P2", 1, TRUE, found));
    EXPECT_EQ(found.GetName(), "P2");
    CZeCOM_MElement flat;
    EXPECT_FALSE(project_.FindOneName("P2", 1, FALSE, flat));
    EXPECT_TRUE(flat.IsNull());
    CZeCOM_MElement parent;
    ASSERT_TRUE(found.GetParent(parent));
    EXPECT_EQ(parent.GetName(), "Data");
    CZeCOM_MElement none;
    // The project is the top of the tree and has no parent to give.
    EXPECT_FALSE(project_.GetParent(none));

    // A found element keeps standing for its object after a second search reuses the proxy.
    EXPECT_TRUE(project_.FindOneName("Data", 1, TRUE, found));
    EXPECT_EQ(found.GetID(), 60);
}

TEST_P(Proxies, RenameSortAndRemove) {
    project_.SortByID();  // Data (60) before Result (7)? no: 7 < 60
    CZeCOM_MElement first;
    ASSERT_TRUE(project_.GetChild(0, first));
    EXPECT_EQ(first.GetName(), "Result");
    first.SetID(99);
    first.SetName("Renamed");
    // The IDs are now 60 for Data and 99 for the renamed element, so it moves from position 0 to
    // 1.
    project_.SortByID();
    CZeCOM_MElement last;
    ASSERT_TRUE(project_.GetChild(1, last));
    // This proxy was fetched separately, so seeing the new name shows that the change was made in
    // the object and not in the first proxy.
    EXPECT_EQ(last.GetName(), "Renamed");
    EXPECT_EQ(last.GetID(), 99);
    EXPECT_TRUE(project_.Remove(1));
    // Only position 0 is left by now; a position outside removes nothing, and the count stays at
    // 1.
    EXPECT_FALSE(project_.Remove(5));
    EXPECT_EQ(project_.GetChildCount(), 1);
    // The removed element still answers through the proxy that holds it.
    EXPECT_EQ(last.GetName(), "Renamed");
    CZeCOM_MElement orphanParent;
    // Removal also cuts the link to the parent, although the element itself lives on.
    EXPECT_FALSE(last.GetParent(orphanParent));
}

TEST_P(Proxies, ElementList) {
    CZeCOM_MElementList list;
    ASSERT_TRUE(CZeCOMObject::AttachResult(list, app_.GetDispatch("TreeList")));
    ASSERT_EQ(list.GetSize(), 2);
    CZeCOM_MElement item;
    ASSERT_TRUE(list.GetItem(1, item));
    EXPECT_EQ(item.GetName(), "Data");
    // The failed call must not clear item, which the next line checks by its old name.
    EXPECT_FALSE(list.GetItem(2, item));
    EXPECT_EQ(item.GetName(), "Data");
}

TEST_P(Proxies, MatrixFunctionValuesAndIndexes) {
    CZeCOM_MElement e;
    ASSERT_TRUE(project_.FindOneName("EtaMatrix", 1, TRUE, e));
    CZeCOM_MatFunc eta;
    eta.SetDispatch(e.GetDispatch());
    EXPECT_EQ(eta.GetDataCount(), 21);
    EXPECT_EQ(eta.GetRowSubsystemIndex("Plate"), 1);
    EXPECT_EQ(eta.GetColSubsystemIndex("Cav1"), 0);
    EXPECT_EQ(eta.GetRowSubsystemIndex("plate"), -1);  // names compare byte for byte
    // Takes the first, an inner and the last of the 21 bands. Row and column weigh differently,
    // 17.5 for (7, 1, 0) and 107.5 for (7, 0, 1), so swapped indexes would be noticed.
    for (long b : {0L, 7L, 20L})
        for (long r = 0; r < 2; ++r)
            for (long c = 0; c < 2; ++c) EXPECT_EQ(eta.GetValue(b, r, c), Rule(b, r, c));
    eta.SetValue(3, 1, 0, -2.25e-3);
    EXPECT_EQ(eta.GetValue(3, 1, 0), -2.25e-3);
    // The mirrored cell keeps its 103.5, so the write hit only the position it named.
    EXPECT_EQ(eta.GetValue(3, 0, 1), Rule(3, 0, 1));
    // A position outside the function is the server's exception.
    EXPECT_THROW(eta.GetValue(21, 0, 0), COleDispatchException);
}

TEST_P(Proxies, ClfAndPowerFunctions) {
    CZeCOM_MElement e;
    ASSERT_TRUE(project_.FindOneName("CLF Cav1-Plate", 1, TRUE, e));
    CZeCOM_ClfFunc clf;
    clf.SetDispatch(e.GetDispatch());
    EXPECT_EQ(clf.GetSubsystemIndex("Plate"), 1);
    EXPECT_EQ(clf.GetSubsystemIndex("Cav2"), -1);
    EXPECT_EQ(clf.GetSubsystem(0), "Cav1");
    // The function has a single row, so the index given is the column and the rule is applied with
    // row 0.
    EXPECT_EQ(clf.GetValue(4, 1), Rule(4, 0, 1));
    clf.SetValue(4, 1, 1e-20);
    // A value this small would be lost if it were rounded or sent as text with few digits.
    EXPECT_EQ(clf.GetValue(4, 1), 1e-20);

    ASSERT_TRUE(project_.FindOneName("P2", 1, TRUE, e));
    CZeCOM_PowerFunc power;
    power.SetDispatch(e.GetDispatch());
    EXPECT_EQ(power.GetSubsystem(), "Plate");
    EXPECT_EQ(power.GetID(), 3);
    long bands = power.GetDataCount();
    ASSERT_EQ(bands, 21);
    double sum = 0;
    for (long b = 0; b < bands; ++b) sum += power.GetValue(b);
    // The bands add up to 0 + 1 + ... + 20 = 210 and the 21 halves to 10.5, so the sum is exactly
    // 220.5.
    EXPECT_EQ(sum, 21 * 20 / 2 + 21 * 0.5);
    power.SetValue(0, 9);
    EXPECT_EQ(power.GetValue(0), 9);
}

TEST_P(Proxies, MembersTheServerLacksGiveDefaults) {
    // A plain element is no function: every function member is unknown to it.
    CZeCOM_MElement e;
    ASSERT_TRUE(project_.FindOneName("Data", 1, TRUE, e));
    CZeCOM_MatFunc notAMatrix;
    notAMatrix.SetDispatch(e.GetDispatch());
    // Defaults depend on the kind of result: -1 for an index, 0 for a number or count, and empty
    // text for a name.
    EXPECT_EQ(notAMatrix.GetRowSubsystemIndex("Cav1"), -1);
    EXPECT_EQ(notAMatrix.GetValue(0, 0, 0), 0.0);
    EXPECT_EQ(notAMatrix.GetDataCount(), 0);
    // Setting a value on an object without that member is dropped quietly.
    EXPECT_NO_THROW(notAMatrix.SetValue(0, 0, 0, 1.0));
    CZeCOM_VecFunc notAVector;
    notAVector.SetDispatch(e.GetDispatch());
    EXPECT_EQ(notAVector.GetSubsystemIndex("Cav1"), -1);
    EXPECT_EQ(notAVector.GetSubsystem(0), "");
}

TEST_P(Proxies, UnattachedProxiesRaiseNullDispatch) {
    CZeCOM_Func f;
    CZeCOM_MElementList l;
    CZeCOM_MElement out;
    // The text has to be compared too, because the client base uses code 2 as well, for a missing
    // project.
    auto expectNull = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const COleDispatchException& e) {
            EXPECT_EQ(e.m_wCode, 2);
            EXPECT_EQ(e.m_strDescription, "ZE_COM:Null Dispatch");
        }
    };
    expectNull([&] { f.GetValue(0); });
    expectNull([&] { f.GetChildCount(); });
    expectNull([&] { l.GetItem(0, out); });
}

TEST_P(Proxies, ProxiesHoldExactlyOneReference) {
    // Counts objects in the server, not references to them, and already includes the tree.
    const long start = app_.GetLong("LiveObjects");
    {
        CZeCOM_MElement a, b;
        ASSERT_TRUE(project_.FindOneName("EtaMatrix", 1, TRUE, a));
        // The copy refers to the same element, so no new object is counted.
        b = a;
        CZeCOM_MElement list;
        ASSERT_TRUE(CZeCOMObject::AttachResult(list, app_.GetDispatch("TreeList")));
        EXPECT_EQ(app_.GetLong("LiveObjects"), start + 1);  // the list is new, the elements are not
    }
    project_.Release();
    // The list made inside the scope has been freed again, which brings the count back to its
    // start.
    EXPECT_EQ(app_.GetLong("LiveObjects"), start);  // the tree stays with the application
}

// The generator's names become the last part of the test name, as in Both/Proxies.ElementList/Bus,
// and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Both, Proxies, testing::Values(Where::InProcess, Where::Bus),
                         [](const testing::TestParamInfo<Where>& p) {
                             return p.param == Where::InProcess ? std::string("InProcess") : std::string("Bus");
                         });

TEST(ZfxOleLock, LockedServerOutlivesItsLastClientReference) {
    DispatchPtr root;
    std::string error;
    ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
    std::uint32_t pid = 0;
    ASSERT_EQ(RemoteServerProcessId(root.get(), pid), S_OK);
    // The temporary wrapper borrows root, so clearing root on the next line really drops the last
    // client reference.
    CDispatch(root.get(), FALSE).CallMethod("LockApp");
    root = nullptr;
    // An unlocked server would end after its last release, so it gets time to do so before the
    // check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(static_cast<pid_t>(pid), 0), 0) << "the locked server ended";

    // The same process still serves; once unlocked, the last release ends it.
    ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
    std::uint32_t again = 0;
    ASSERT_EQ(RemoteServerProcessId(root.get(), again), S_OK);
    // An equal pid shows that the second request reached the locked server and started no new one.
    EXPECT_EQ(again, pid);
    CDispatch(root.get(), FALSE).CallMethod("UnlockApp");
    root = nullptr;
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        int status = 0;
        // waitpid notices and reaps the server if it is our child, where signal 0 would still find
        // the zombie. The kill test covers a process that is not our child.
        gone = waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == static_cast<pid_t>(pid) ||
               kill(static_cast<pid_t>(pid), 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

}  // namespace
