// Server side of the bus transport: exports objects, answers calls, counts client references.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "platform/automation/dbus_wire.h"
#include "platform/automation/server.h"

namespace automation {
namespace {

int g_locks = 0;
ServerRunner::Impl* g_runner = nullptr;

}  // namespace

struct ServerRunner::Impl : public QDBusVirtualObject {
    struct Exported {
        DispatchPtr object;
        std::map<QString, long> refs;  // client unique name -> references it holds
    };

    std::unique_ptr<QCoreApplication> ownApp;
    std::map<std::string, ServerRunner::Factory> classes;
    std::map<QString, Exported> objects;     // path -> object
    std::map<IDispatch*, QString> paths;     // object -> path
    QDBusServiceWatcher* watcher = nullptr;
    std::set<QString> watched;  // clients whose disappearance frees their objects
    quint64 nextPath = 1;
    bool automation = false;
    bool served = false;  // some client has held an object
    int exitCode = 0;
    bool exiting = false;

    QString introspect(const QString&) const override { return QString(); }

    QString Export(const DispatchPtr& obj, const QString& client) {
        auto known = paths.find(obj.get());
        QString path;
        if (known != paths.end()) {
            path = known->second;
        } else {
            path = QStringLiteral("%1/%2").arg(QLatin1String(wire::kObjectRoot)).arg(nextPath++);
            paths[obj.get()] = path;
            objects[path].object = obj;
        }
        objects[path].refs[client]++;
        if (watcher && watched.insert(client).second) watcher->addWatchedService(client);
        served = true;
        return path;
    }

    void Drop(std::map<QString, Exported>::iterator it) {
        paths.erase(it->second.object.get());
        objects.erase(it);  // frees the object unless the server itself still holds it
    }

    void ReleaseRef(const QString& path, const QString& client) {
        auto it = objects.find(path);
        if (it == objects.end()) return;
        auto r = it->second.refs.find(client);
        if (r == it->second.refs.end()) return;
        if (--r->second <= 0) it->second.refs.erase(r);
        if (it->second.refs.empty()) Drop(it);
        CheckUnused();
    }

    void ClientVanished(const QString& client) {
        for (auto it = objects.begin(); it != objects.end();) {
            it->second.refs.erase(client);
            if (it->second.refs.empty()) {
                auto next = std::next(it);
                Drop(it);
                it = next;
            } else {
                ++it;
            }
        }
        if (watcher && watched.erase(client)) watcher->removeWatchedService(client);
        CheckUnused();
    }

    void CheckUnused() {
        if (automation && served && objects.empty() && g_locks == 0) ScheduleExit(0);
    }

    void ScheduleExit(int code) {
        if (exiting) return;
        exiting = true;
        exitCode = code;
        // New clients must not find a server on its way out: they start a fresh one.
        QDBusConnection bus = QDBusConnection::sessionBus();
        for (const auto& c : classes) bus.unregisterService(wire::Utf8(c.first));
        // Leave the event loop after the reply being built now has been sent.
        QTimer::singleShot(0, [] { QCoreApplication::exit(g_runner ? g_runner->exitCode : 0); });
    }

    // A client reaches only the objects it was given.
    DispatchPtr Resolve(const QString& path, const QString& client) {
        auto it = objects.find(path);
        if (it == objects.end() || !it->second.refs.count(client))
            throw ComError(E_INVALIDARG, "no such object: " + wire::Utf8(path));
        return it->second.object;
    }

    static QDBusMessage Status(const QDBusMessage& msg, HRESULT hr, const char* error = wire::kStatusError) {
        QDBusMessage reply = msg.createErrorReply(QLatin1String(error), wire::Utf8(HresultText(hr)));
        reply << static_cast<qint32>(hr);
        return reply;
    }

    static QDBusMessage Exception(const QDBusMessage& msg, const ExcepInfo& e) {
        const QString description = wire::Utf8(e.description);
        QDBusMessage reply = msg.createErrorReply(QLatin1String(wire::kExceptionError), description);
        reply << static_cast<quint16>(e.code) << wire::Utf8(e.source) << description
              << wire::Utf8(e.helpFile) << static_cast<quint32>(e.helpContext) << static_cast<qint32>(e.scode);
        return reply;
    }

    QDBusMessage HandleFactory(const QDBusMessage& msg) {
        const QString member = msg.member();
        if (member == QLatin1String("LiveObjects"))
            return msg.createReply(static_cast<qint32>(DispatchObject::LiveObjects()));
        // On its way out the server takes no new clients; they start a fresh server.
        if (exiting) return Status(msg, RPC_E_DISCONNECTED);
        if (member != QLatin1String("CreateInstance") || msg.arguments().size() != 1)
            return Status(msg, DISP_E_MEMBERNOTFOUND);
        auto it = classes.find(wire::Utf8(msg.arguments()[0].toString()));
        if (it == classes.end()) return Status(msg, REGDB_E_CLASSNOTREG);
        DispatchPtr obj;
        try {
            obj = it->second();
        } catch (const std::exception& e) {
            ExcepInfo info;
            info.description = e.what();
            info.scode = E_FAIL;
            return Exception(msg, info);
        }
        if (!obj) return Status(msg, E_FAIL);
        return msg.createReply(QVariant::fromValue(QDBusObjectPath(Export(obj, msg.service()))));
    }

    template <class T>
    QDBusMessage InvokeMember(const QDBusMessage& msg, const DispatchPtr& obj, DISPID id,
                              const wire::Request<T>& r) {
        const QString client = msg.service();
        DispParams params;
        const wire::FromPath fromPath = [this, &client](const QString& p) { return Resolve(p, client); };
        try {
            for (const auto& w : r.args) params.args.push_back(wire::FromWire(w, fromPath));
        } catch (const ComError& e) {
            return Status(msg, e.hr());
        }
        params.named.assign(r.named.begin(), r.named.end());
        Variant result;
        ExcepInfo excep;
        unsigned argErr = 0;
        HRESULT hr = obj->Invoke(id, r.flags, params, r.wantResult ? &result : nullptr, &excep, &argErr);
        if (hr == DISP_E_EXCEPTION) {
            CompleteExcepInfo(excep);
            return Exception(msg, excep);
        }
        if (FAILED(hr)) return Status(msg, hr);
        const wire::ToPath toPath = [this, &client](IDispatch* p) { return Export(DispatchPtr(p), client); };
        try {
            return msg.createReply(QVariant::fromValue(wire::ToWire(result, toPath)));
        } catch (const ComError& e) {
            return Status(msg, e.hr());
        }
    }

    QDBusMessage HandleObject(const QDBusMessage& msg) {
        const QString member = msg.member();
        const QList<QVariant> args = msg.arguments();
        auto it = objects.find(msg.path());
        if (it == objects.end() || !it->second.refs.count(msg.service())) return Status(msg, RPC_E_DISCONNECTED);
        DispatchPtr obj = it->second.object;  // stays alive through the call
        if (member == QLatin1String("GetIDsOfNames") && args.size() == 1) {
            DISPID id = DISPID_UNKNOWN;
            HRESULT hr = obj->GetIDsOfNames(wire::Utf8(args[0].toString()), id);
            if (FAILED(hr)) return Status(msg, hr);
            return msg.createReply(static_cast<qint32>(id));
        }
        const bool byName = member == QLatin1String("InvokeByName");
        if ((member == QLatin1String("Invoke") || byName) && args.size() == 1 &&
            args[0].userType() == qMetaTypeId<QDBusArgument>()) {
            const QDBusArgument request = args[0].value<QDBusArgument>();
            if (byName) {
                wire::InvokeByNameRequest r;
                request >> r;
                DISPID id = DISPID_UNKNOWN;
                HRESULT hr = obj->GetIDsOfNames(wire::Utf8(r.target), id);
                if (FAILED(hr)) return Status(msg, hr, wire::kNameError);
                return InvokeMember(msg, obj, id, r);
            }
            wire::InvokeRequest r;
            request >> r;
            return InvokeMember(msg, obj, static_cast<DISPID>(r.target), r);
        }
        if (member == QLatin1String("Release")) {
            ReleaseRef(msg.path(), msg.service());
            return msg.createReply();
        }
        return Status(msg, DISP_E_MEMBERNOTFOUND);
    }

    bool handleMessage(const QDBusMessage& msg, const QDBusConnection& connection) override {
        if (msg.type() != QDBusMessage::MethodCallMessage) return false;
        QDBusMessage reply;
        if (msg.path() == QLatin1String(wire::kFactoryPath)) {
            if (msg.interface() != QLatin1String(wire::kFactoryInterface)) return false;
            reply = HandleFactory(msg);
        } else {
            if (msg.interface() != QLatin1String(wire::kInterface)) return false;
            reply = HandleObject(msg);
        }
        if (msg.isReplyRequired()) connection.send(reply);
        return true;
    }
};

ServerRunner::ServerRunner(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
    if (!QCoreApplication::instance()) impl_->ownApp = std::make_unique<QCoreApplication>(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "/Automation") == 0 || std::strcmp(argv[i], "-Automation") == 0)
            impl_->automation = true;
    g_runner = impl_.get();
}

ServerRunner::~ServerRunner() {
    impl_->objects.clear();
    impl_->paths.clear();
    if (g_runner == impl_.get()) g_runner = nullptr;
}

void ServerRunner::AddClass(const std::string& progId, Factory factory) {
    impl_->classes[progId] = std::move(factory);
}

bool ServerRunner::StartedByAutomation() const { return impl_->automation; }

int ServerRunner::Run() {
    wire::RegisterTypes();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus: %s\n", wire::Utf8(bus.lastError().message()).c_str());
        return 1;
    }
    Impl& d = *impl_;
    d.watcher = new QDBusServiceWatcher(QString(), bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(d.watcher, &QDBusServiceWatcher::serviceUnregistered,
                     [&d](const QString& client) { d.ClientVanished(client); });
    // Without a bus there is nobody left to serve; a server started for a client that never
    // came is not needed either.
    QTimer health;
    QObject::connect(&health, &QTimer::timeout, [&d, started = std::chrono::steady_clock::now()] {
        if (!QDBusConnection::sessionBus().isConnected()) QCoreApplication::exit(1);
        if (d.automation && !d.served && std::chrono::steady_clock::now() - started > std::chrono::seconds(60))
            d.ScheduleExit(0);
    });
    health.start(1000);
    if (!bus.registerVirtualObject(QLatin1String(wire::kFactoryPath), &d, QDBusConnection::SingleNode) ||
        !bus.registerVirtualObject(QLatin1String(wire::kObjectRoot), &d, QDBusConnection::SubPath)) {
        std::fprintf(stderr, "cannot register the object paths\n");
        return 1;
    }
    for (const auto& c : d.classes) {
        if (!bus.registerService(wire::Utf8(c.first))) {
            std::fprintf(stderr, "cannot take the bus name %s: %s\n", c.first.c_str(),
                         wire::Utf8(bus.lastError().message()).c_str());
            return 1;
        }
    }
    int code = QCoreApplication::exec();
    // A round trip to the daemon: our earlier replies have left once it answers.
    bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
    for (const auto& c : d.classes) bus.unregisterService(wire::Utf8(c.first));
    bus.unregisterObject(QLatin1String(wire::kObjectRoot), QDBusConnection::UnregisterTree);
    bus.unregisterObject(QLatin1String(wire::kFactoryPath));
    d.objects.clear();
    d.paths.clear();
    delete d.watcher;
    d.watcher = nullptr;
    return code;
}

void ServerRunner::RequestExit(int code) {
    if (g_runner) g_runner->ScheduleExit(code);
    else QCoreApplication::exit(code);
}

void LockServer() { ++g_locks; }

void UnlockServer() {
    if (g_locks > 0) --g_locks;
    if (g_locks == 0 && g_runner) g_runner->CheckUnused();
}

}  // namespace automation
