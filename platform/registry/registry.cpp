/*
 * Keeps a tree of keys and typed values in one JSON file per hive and gives access to it through
 * Registry, which holds just a hive, a path and two flags. Reads go through HiveStore::read(),
 * which caches the parsed tree and hands out a copy; writes go through mutate(), which locks,
 * reloads, changes and replaces the whole file. A write does not touch the cache: the next read
 * notices the new file by its identity on disk. Names of keys and values are matched without
 * regard to case. File trouble and damaged content surface as RegistryError.
 */
#include "platform/registry/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::registry {

namespace {

constexpr int kFormatVersion = 1;
const char* const kFormatName = "norquell-registry";

// Only the field that belongs to type is filled; the others keep their defaults. sameData() relies
// on this when it compares all of them.
struct Value {
    QString name;
    ValueType type = ValueType::None;
    QString text;      // String, ExpandString
    QStringList list;  // MultiString
    qint64 number = 0; // DWord, QWord
    QByteArray bytes;  // Binary
};

// Children are held by value, so copying a node copies its whole subtree. Pointers from child()
// and value() point into these lists and hold only until the list changes or the tree goes away.
struct Node {
    QString name;
    QList<Value> values;
    QList<Node> keys;

    Node* child(const QString& n) {
        for (auto& k : keys)
            if (k.name.compare(n, Qt::CaseInsensitive) == 0) return &k;
        return nullptr;
    }
    const Node* child(const QString& n) const { return const_cast<Node*>(this)->child(n); }
    Value* value(const QString& n) {
        for (auto& v : values)
            if (v.name.compare(n, Qt::CaseInsensitive) == 0) return &v;
        return nullptr;
    }
    const Value* value(const QString& n) const { return const_cast<Node*>(this)->value(n); }
};

QString hiveName(Hive hive) {
    return hive == Hive::CurrentUser ? QStringLiteral("HKEY_CURRENT_USER")
                                     : QStringLiteral("HKEY_LOCAL_MACHINE");
}

QString hiveDir(Hive hive) {
    // The override wins for both hives, which then share one folder; their different file names
    // keep them apart.
    const QByteArray over = qgetenv("QZ_REGISTRY_DIR");
    if (!over.isEmpty()) return QString::fromLocal8Bit(over);
    if (hive == Hive::LocalMachine) return QStringLiteral("/etc/norquell/registry");
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/norquell/registry");
}

QStringList splitPath(const QString& path) {
    QStringList parts;
    for (const QString& p : path.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        const QString t = p.trimmed();
        if (!t.isEmpty()) parts << t;
    }
    return parts;
}

const char* typeTag(ValueType t) {
    switch (t) {
    case ValueType::String:
        return "REG_SZ";
    case ValueType::ExpandString:
        return "REG_EXPAND_SZ";
    case ValueType::Binary:
        return "REG_BINARY";
    case ValueType::DWord:
        return "REG_DWORD";
    case ValueType::MultiString:
        return "REG_MULTI_SZ";
    case ValueType::QWord:
        return "REG_QWORD";
    default:
        return "REG_NONE";
    }
}

// The inverse of typeTag(). An unknown tag, and "REG_NONE" itself, give None, which fromJson()
// refuses.
ValueType typeFromTag(const QString& tag) {
    for (ValueType t : {ValueType::String, ValueType::ExpandString, ValueType::Binary, ValueType::DWord,
                        ValueType::MultiString, ValueType::QWord})
        if (tag == QLatin1String(typeTag(t))) return t;
    return ValueType::None;
}

QJsonObject toJson(const Node& node) {
    QJsonObject o;
    o[QStringLiteral("name")] = node.name;
    QJsonArray values;
    for (const Value& v : node.values) {
        QJsonObject jv;
        jv[QStringLiteral("name")] = v.name;
        jv[QStringLiteral("type")] = QString::fromLatin1(typeTag(v.type));
        switch (v.type) {
        case ValueType::String:
        case ValueType::ExpandString:
            jv[QStringLiteral("data")] = v.text;
            break;
        case ValueType::MultiString:
            jv[QStringLiteral("data")] = QJsonArray::fromStringList(v.list);
            break;
        case ValueType::DWord:
        case ValueType::QWord:
            // Written as decimal text because a JSON number is commonly read as a double, which
            // cannot hold every 64-bit integer: 9007199254740993 would come back as
            // 9007199254740992.
            jv[QStringLiteral("data")] = QString::number(v.number);
            break;
        default:
            jv[QStringLiteral("data")] = QString::fromLatin1(v.bytes.toBase64());
            break;
        }
        values.append(jv);
    }
    o[QStringLiteral("values")] = values;
    QJsonArray keys;
    for (const Node& k : node.keys)
        keys.append(toJson(k));
    o[QStringLiteral("keys")] = keys;
    return o;
}

// Fills node from its JSON form, subkeys by recursion. False means the content does not fit; node
// may then be half filled and must be thrown away, as parseHive() does by throwing. Missing
// "values" or "keys" count as empty lists.
bool fromJson(const QJsonObject& o, Node& node) {
    node.name = o.value(QStringLiteral("name")).toString();
    for (const QJsonValue& jvv : o.value(QStringLiteral("values")).toArray()) {
        const QJsonObject jv = jvv.toObject();
        Value v;
        v.name = jv.value(QStringLiteral("name")).toString();
        v.type = typeFromTag(jv.value(QStringLiteral("type")).toString());
        const QJsonValue d = jv.value(QStringLiteral("data"));
        switch (v.type) {
        case ValueType::String:
        case ValueType::ExpandString:
            if (!d.isString()) return false;
            v.text = d.toString();
            break;
        case ValueType::MultiString:
            if (!d.isArray()) return false;
            for (const QJsonValue& s : d.toArray())
                v.list << s.toString();
            break;
        case ValueType::DWord:
        case ValueType::QWord: {
            bool ok = false;
            // A bare JSON number fails here too: toString() gives an empty string for it, which
            // does not convert.
            v.number = d.toString().toLongLong(&ok);
            if (!ok) return false;
            break;
        }
        case ValueType::Binary:
            v.bytes = QByteArray::fromBase64(d.toString().toLatin1());
            break;
        default:
            return false;
        }
        node.values.append(v);
    }
    for (const QJsonValue& jk : o.value(QStringLiteral("keys")).toArray()) {
        if (!jk.isObject()) return false;
        Node k;
        if (!fromJson(jk.toObject(), k)) return false;
        node.keys.append(k);
    }
    return true;
}

// Parses a hive file's bytes; an absent file (empty bytes) is an empty hive.
Node parseHive(const QString& file, const QByteArray& bytes) {
    Node root;
    if (bytes.trimmed().isEmpty()) return root;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    const QJsonObject top = doc.object();
    // The tests run from cheap to deep, and root is filled only once the format name matches. A
    // file holding just "{}" is refused for lack of that name, while one with the right format and
    // no "root" is an empty hive.
    if (err.error != QJsonParseError::NoError || !doc.isObject() ||
        top.value(QStringLiteral("format")).toString() != QLatin1String(kFormatName) ||
        !fromJson(top.value(QStringLiteral("root")).toObject(), root)) {
        throw RegistryError(
            QStringLiteral("Registry file %1 is damaged and cannot be read%2; it was left unchanged.")
                .arg(file, err.error != QJsonParseError::NoError
                               ? QStringLiteral(" (") + err.errorString() + QStringLiteral(" at offset ") +
                                     QString::number(err.offset) + QStringLiteral(")")
                               : QString()));
    }
    return root;
}

// Reads errno, so it has to be called before any other system call can overwrite it.
QString osError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Reads and caches the hive trees, keyed by file and its identity on disk (inode, size, mtime).
class HiveStore {
public:
    static HiveStore& instance() {
        static HiveStore store;
        return store;
    }

    // Returns a copy of the tree, so a caller can keep pointers into it while other threads read
    // or reload the hive. The mutex is held for the whole load, which also keeps two threads from
    // parsing the same file at once.
    Node read(Hive hive) {
        const QString file = hiveFile(hive);
        QMutexLocker lock(&m_mutex);
        struct stat st {};
        // When stat fails, as for a hive that has yet to be written, the caller gets an empty tree
        // and nothing is cached.
        if (::stat(QFile::encodeName(file).constData(), &st) != 0) return Node{};
        Cached& c = m_cache[file];
        // mutate() puts a new file in place by rename, so a write by this or another process shows
        // up as a different inode, size or time and forces a reload.
        if (c.valid && c.ino == st.st_ino && c.size == st.st_size && c.mtimeSec == st.st_mtim.tv_sec &&
            c.mtimeNsec == st.st_mtim.tv_nsec)
            return c.root;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            throw RegistryError(
                QStringLiteral("Registry file %1 cannot be read: %2").arg(file, f.errorString()));
        Node root = parseHive(file, f.readAll());
        // The identity was taken before the file was read. If the file is replaced in between, the
        // entry carries the old identity and the next read normally loads again. If parsing
        // throws, this line is not reached and the former entry stays.
        c = Cached{true, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, root};
        return root;
    }

    // Read-modify-write under an exclusive lock. change returns false when it changed nothing.
    bool mutate(Hive hive, const std::function<bool(Node&)>& change) {
        const QString file = hiveFile(hive);
        const QString dir = QFileInfo(file).absolutePath();
        const bool privateHive = hive == Hive::CurrentUser;
        if (!QDir().mkpath(dir))
            throw RegistryError(QStringLiteral("Registry folder %1 cannot be created").arg(dir));
        // Done on every write, so a folder that already existed with wider rights is narrowed to
        // its owner as well.
        if (privateHive) ::chmod(QFile::encodeName(dir).constData(), 0700);

        // The lock sits on a file of its own because the rename below swaps the hive file: a lock
        // on the hive itself would stay with the replaced inode, and the next writer would lock a
        // different one. The lock file is left in place for the same reason.
        const QByteArray lockName = QFile::encodeName(file + QStringLiteral(".lock"));
        const int lockFd =
            ::open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC, privateHive ? 0600 : 0644);
        if (lockFd < 0)
            throw RegistryError(QStringLiteral("Registry file %1 cannot be locked: %2").arg(file, osError()));
        // Releases the lock on every way out, including the exceptions and the early return when
        // nothing changed.
        struct Unlock {
            int fd;
            ~Unlock() {
                ::flock(fd, LOCK_UN);
                ::close(fd);
            }
        } unlock{lockFd};
        // Waits until other writers are finished; a signal merely interrupts the wait, so it is
        // resumed.
        while (::flock(lockFd, LOCK_EX) != 0) {
            if (errno != EINTR)
                throw RegistryError(
                    QStringLiteral("Registry file %1 cannot be locked: %2").arg(file, osError()));
        }

        QByteArray bytes;
        {
            QFile f(file);
            if (f.exists()) {
                if (!f.open(QIODevice::ReadOnly))
                    throw RegistryError(
                        QStringLiteral("Registry file %1 cannot be read: %2").arg(file, f.errorString()));
                bytes = f.readAll();
            }
        }
        // Parsed afresh under the lock and not taken from the cache, so changes another process
        // made just before are kept. A damaged file throws here, before anything is written.
        Node root = parseHive(file, bytes);
        if (!change(root)) return false;

        QJsonObject top;
        top[QStringLiteral("format")] = QString::fromLatin1(kFormatName);
        top[QStringLiteral("version")] = kFormatVersion;
        top[QStringLiteral("root")] = toJson(root);
        const QByteArray out = QJsonDocument(top).toJson(QJsonDocument::Indented);

        // The temporary file lies beside the hive, so the rename stays within one folder. A fixed
        // name is enough since the lock admits one writer at a time, and O_TRUNC clears what an
        // interrupted write left behind.
        const QByteArray tmpName = QFile::encodeName(file + QStringLiteral(".tmp"));
        const int fd =
            ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, privateHive ? 0600 : 0644);
        if (fd < 0)
            throw RegistryError(
                QStringLiteral("Registry file %1 cannot be written: %2").arg(file, osError()));
        // The mode given to open() counts only when the file is created; this also covers a
        // leftover file with wider rights.
        if (privateHive) ::fchmod(fd, 0600);
        qsizetype done = 0;
        while (done < out.size()) {
            // write() may take fewer bytes than offered: if the first call takes 4096 of 10000,
            // the next one starts at offset 4096 with 5904 to go.
            const ssize_t n = ::write(fd, out.constData() + done, size_t(out.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The message is fetched first, since close() and unlink() may change errno.
                const QString e = osError();
                ::close(fd);
                ::unlink(tmpName.constData());
                throw RegistryError(QStringLiteral("Registry file %1 cannot be written: %2").arg(file, e));
            }
            done += n;
        }
        // The data is forced to disk before the rename, so that after a crash the hive's name does
        // not stand for a file whose content was not yet stored.
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            const QString e = osError();
            ::unlink(tmpName.constData());
            throw RegistryError(QStringLiteral("Registry file %1 cannot be written: %2").arg(file, e));
        }
        // The rename swaps the files in one step. read() does not take the file lock and depends
        // on this: it opens either the old hive or the new one, each complete.
        if (::rename(tmpName.constData(), QFile::encodeName(file).constData()) != 0) {
            const QString e = osError();
            ::unlink(tmpName.constData());
            throw RegistryError(QStringLiteral("Registry file %1 cannot be replaced: %2").arg(file, e));
        }
        return true;
    }

private:
    struct Cached {
        // False in an entry that m_cache[file] has just created, so its zero identity is not
        // mistaken for a match.
        bool valid = false;
        ino_t ino = 0;
        off_t size = 0;
        time_t mtimeSec = 0;
        long mtimeNsec = 0;
        Node root;
    };
    QMutex m_mutex;
    QHash<QString, Cached> m_cache;
};

// Walks down from root; an empty path gives root itself. The result points into root and must not
// outlive it.
const Node* findNode(const Node& root, const QString& path) {
    const Node* n = &root;
    for (const QString& part : splitPath(path)) {
        n = n->child(part);
        if (!n) return nullptr;
    }
    return n;
}

// Like findNode(), but adds the missing keys on the way. created is set to true when a key was
// added and otherwise left alone, so the caller has to start it at false.
Node* ensureNode(Node& root, const QString& path, bool* created) {
    Node* n = &root;
    for (const QString& part : splitPath(path)) {
        Node* c = n->child(part);
        if (!c) {
            Node fresh;
            fresh.name = part;
            n->keys.append(fresh);
            // append() stored a copy, so the walk goes on with the element in the list; continuing
            // with fresh would lose the deeper keys.
            c = &n->keys.last();
            if (created) *created = true;
        }
        n = c;
    }
    return n;
}

QString joinPath(const QString& base, const QString& rel) {
    QStringList parts = splitPath(base);
    parts += splitPath(rel);
    return parts.join(QLatin1Char('\\'));
}

} // namespace

QString hiveFile(Hive hive) {
    return hiveDir(hive) + QLatin1Char('/') + hiveName(hive) + QStringLiteral(".json");
}

Registry::Registry(Hive hive) : m_hive(hive) {}

// Turns a caller's path into a clean one from the root. With "Software\App" open, "Sub" gives
// "Software\App\Sub" and "\Sub" gives "Sub"; with no key open, both give "Sub".
QString Registry::resolve(const QString& path) const {
    const QString p = path.trimmed();
    if (p.startsWith(QLatin1Char('\\')) || !m_open) return splitPath(p).join(QLatin1Char('\\'));
    return joinPath(m_path, p);
}

bool Registry::openKey(const QString& path, bool canCreate) {
    const QString full = resolve(path);
    // A key that exists needs no write.
    if (canCreate && !findNode(HiveStore::instance().read(m_hive), full)) {
        HiveStore::instance().mutate(m_hive, [&](Node& root) {
            bool created = false;
            ensureNode(root, full, &created);
            // False when another process created the key since the check above; the file is then
            // not rewritten.
            return created;
        });
    } else if (!findNode(HiveStore::instance().read(m_hive), full)) {
        return false;
    }
    // Opening only remembers the path, and later calls look it up anew. When openKey() returns
    // false or throws, this point is not reached and the key opened before stays open.
    m_path = full;
    m_open = true;
    m_readOnly = false;
    return true;
}

bool Registry::openKeyReadOnly(const QString& path) {
    const QString full = resolve(path);
    if (!findNode(HiveStore::instance().read(m_hive), full)) return false;
    m_path = full;
    m_open = true;
    m_readOnly = true;
    return true;
}

void Registry::closeKey() {
    m_open = false;
    m_readOnly = false;
    m_path.clear();
}

bool Registry::keyExists(const QString& path) const {
    return findNode(HiveStore::instance().read(m_hive), resolve(path)) != nullptr;
}

namespace {
// The value of the open key, or nullptr.
const Value* lookup(Hive hive, const QString& path, const QString& name, Node& holder) {
    // The returned pointer points into holder, so the caller has to keep holder alive and
    // unchanged while using it.
    holder = HiveStore::instance().read(hive);
    const Node* n = findNode(holder, path);
    return n ? n->value(name) : nullptr;
}

// Marked noreturn, as is failType(), so the readers can use the value right after the check
// without a branch of their own.
[[noreturn]] void failGet(const QString& name) {
    throw RegistryError(QStringLiteral("Failed to get data for '%1'").arg(name));
}
[[noreturn]] void failType(const QString& name) {
    throw RegistryError(QStringLiteral("Invalid data type for '%1'").arg(name));
}
} // namespace

bool Registry::valueExists(const QString& name) const {
    if (!m_open) return false;
    Node holder;
    return lookup(m_hive, m_path, name, holder) != nullptr;
}

ValueType Registry::dataType(const QString& name) const {
    if (!m_open) return ValueType::None;
    Node holder;
    const Value* v = lookup(m_hive, m_path, name, holder);
    return v ? v->type : ValueType::None;
}

QString Registry::readString(const QString& name) const {
    Node holder;
    const Value* v = m_open ? lookup(m_hive, m_path, name, holder) : nullptr;
    // A missing value or a closed key gives an empty string here, whereas the number and binary
    // readers throw. valueExists() tells a missing value from an empty one. Expandable strings
    // come back as stored, with their variables in place.
    if (!v) return QString();
    if (v->type != ValueType::String && v->type != ValueType::ExpandString) failType(name);
    return v->text;
}

QStringList Registry::readMultiString(const QString& name) const {
    Node holder;
    const Value* v = m_open ? lookup(m_hive, m_path, name, holder) : nullptr;
    if (!v) return {};
    if (v->type != ValueType::MultiString) failType(name);
    return v->list;
}

qint32 Registry::readInteger(const QString& name) const {
    Node holder;
    const Value* v = m_open ? lookup(m_hive, m_path, name, holder) : nullptr;
    if (!v) failGet(name);
    if (v->type != ValueType::DWord) failType(name);
    // Keeps the low 32 bits: a hive file that holds 4294967295 as REG_DWORD reads as -1 here, but
    // as 4294967295 through readInt64().
    return qint32(v->number);
}

qint64 Registry::readInt64(const QString& name) const {
    Node holder;
    const Value* v = m_open ? lookup(m_hive, m_path, name, holder) : nullptr;
    if (!v) failGet(name);
    if (v->type != ValueType::QWord && v->type != ValueType::DWord) failType(name);
    return v->number;
}

bool Registry::readBool(const QString& name) const {
    return readInteger(name) != 0;
}

double Registry::readFloat(const QString& name) const {
    const QByteArray b = readBinary(name);
    // A double is stored as its raw bytes in a binary value, so any other length cannot be one.
    if (b.size() != qsizetype(sizeof(double))) failType(name);
    double d = 0;
    std::memcpy(&d, b.constData(), sizeof d);
    return d;
}

QByteArray Registry::readBinary(const QString& name) const {
    Node holder;
    const Value* v = m_open ? lookup(m_hive, m_path, name, holder) : nullptr;
    if (!v) failGet(name);
    if (v->type != ValueType::Binary) failType(name);
    return v->bytes;
}

// Guards the value writers and deleteValue(). op only completes the message.
void Registry::requireWritable(const char* op) const {
    if (!m_open)
        throw RegistryError(QStringLiteral("Registry: no key is open for %1").arg(QLatin1String(op)));
    if (m_readOnly) throw RegistryError(QStringLiteral("Registry key %1 is open read-only").arg(m_path));
}

namespace {
// The name is left out on purpose of the comparison: writing the same data under a different case
// changes nothing.
bool sameData(const Value& a, const Value& b) {
    return a.type == b.type && a.text == b.text && a.list == b.list && a.number == b.number &&
           a.bytes == b.bytes;
}

// A value that already holds what is written is left alone: the hive is neither locked nor
// rewritten, so a full or read-only configuration folder stops only writes that change something.
void put(Hive hive, const QString& path, Value v) {
    // This first look is made without the file lock and only spares needless writes; the
    // comparison is repeated inside mutate(), where no other writer can come between.
    const Node current = HiveStore::instance().read(hive);
    if (const Node* n = findNode(current, path)) {
        if (const Value* old = n->value(v.name); old && sameData(*old, v)) return;
    }
    HiveStore::instance().mutate(hive, [&](Node& root) {
        // Creates the key again if it was deleted after it was opened.
        Node* n = ensureNode(root, path, nullptr);
        if (Value* old = n->value(v.name)) {
            if (sameData(*old, v)) return false;
            v.name = old->name; // keep the case it was first written with
            *old = v;
        } else {
            n->values.append(v);
        }
        return true;
    });
}

bool hasValue(Hive hive, const QString& path, const QString& name) {
    const Node current = HiveStore::instance().read(hive);
    const Node* n = findNode(current, path);
    return n && n->value(name);
}
} // namespace

void Registry::writeString(const QString& name, const QString& value) {
    requireWritable("writing");
    Value v;
    v.name = name;
    v.type = ValueType::String;
    v.text = value;
    put(m_hive, m_path, v);
}

void Registry::writeExpandString(const QString& name, const QString& value) {
    requireWritable("writing");
    Value v;
    v.name = name;
    v.type = ValueType::ExpandString;
    v.text = value;
    put(m_hive, m_path, v);
}

void Registry::writeMultiString(const QString& name, const QStringList& value) {
    requireWritable("writing");
    Value v;
    v.name = name;
    v.type = ValueType::MultiString;
    v.list = value;
    put(m_hive, m_path, v);
}

void Registry::writeInteger(const QString& name, qint32 value) {
    requireWritable("writing");
    Value v;
    v.name = name;
    v.type = ValueType::DWord;
    v.number = value;
    put(m_hive, m_path, v);
}

void Registry::writeInt64(const QString& name, qint64 value) {
    requireWritable("writing");
    Value v;
    v.name = name;
    v.type = ValueType::QWord;
    v.number = value;
    put(m_hive, m_path, v);
}

void Registry::writeBool(const QString& name, bool value) {
    writeInteger(name, value ? 1 : 0);
}

void Registry::writeFloat(const QString& name, double value) {
    QByteArray b(sizeof(double), '\0');
    // The bytes go out in the machine's own order, as readFloat() expects them.
    std::memcpy(b.data(), &value, sizeof value);
    writeBinary(name, b);
}

void Registry::writeBinary(const QString& name, const QByteArray& value) {
    requireWritable("writing");
    Value v;
    v.name = name;
    v.type = ValueType::Binary;
    v.bytes = value;
    put(m_hive, m_path, v);
}

bool Registry::deleteValue(const QString& name) {
    requireWritable("deleting");
    // Returning here spares the lock, and the file need not be writable, when there is nothing to
    // delete.
    if (!hasValue(m_hive, m_path, name)) return false;
    bool removed = false;
    HiveStore::instance().mutate(m_hive, [&](Node& root) {
        bool dummy = false;
        // If the key vanished since the check above, it is added only to the tree in memory; the
        // loop finds no value, and returning false drops that tree unwritten.
        Node* n = ensureNode(root, m_path, &dummy);
        for (qsizetype i = 0; i < n->values.size(); ++i) {
            if (n->values[i].name.compare(name, Qt::CaseInsensitive) == 0) {
                n->values.removeAt(i);
                removed = true;
                return true;
            }
        }
        return false;
    });
    return removed;
}

bool Registry::deleteKey(const QString& path) {
    if (m_readOnly) throw RegistryError(QStringLiteral("Registry key %1 is open read-only").arg(m_path));
    // Needs no open key, unlike deleteValue(). With a key open, an empty path resolves to that
    // key, which is then deleted while its path stays set here.
    const QStringList parts = splitPath(resolve(path));
    // The root of a hive cannot be deleted.
    if (parts.isEmpty()) return false;
    bool removed = false;
    HiveStore::instance().mutate(m_hive, [&](Node& root) {
        Node* parent = &root;
        // Stops one level above the target, because removal happens in the parent's list: for
        // "A\B\C" it visits A and B. The key goes together with everything below it.
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            parent = parent->child(parts[i]);
            if (!parent) return false;
        }
        for (qsizetype i = 0; i < parent->keys.size(); ++i) {
            if (parent->keys[i].name.compare(parts.last(), Qt::CaseInsensitive) == 0) {
                parent->keys.removeAt(i);
                removed = true;
                return true;
            }
        }
        return false;
    });
    return removed;
}

QStringList Registry::keyNames() const {
    if (!m_open) return {};
    const Node root = HiveStore::instance().read(m_hive);
    const Node* n = findNode(root, m_path);
    if (!n) return {};
    QStringList names;
    for (const Node& k : n->keys)
        names << k.name;
    // Sorted in a copy; the order in the file stays as it is. valueNames() does not sort and gives
    // the stored order, with newly added values last.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

QStringList Registry::valueNames() const {
    if (!m_open) return {};
    const Node root = HiveStore::instance().read(m_hive);
    const Node* n = findNode(root, m_path);
    if (!n) return {};
    QStringList names;
    for (const Value& v : n->values)
        names << v.name;
    return names;
}

} // namespace qz::registry
