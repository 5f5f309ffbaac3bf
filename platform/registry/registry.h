// The Windows registry on Linux: one hive file per root key, typed values, names without case.
//
// Hives: HKEY_CURRENT_USER lives in $XDG_CONFIG_HOME/norquell/registry/ (file mode 0600),
// HKEY_LOCAL_MACHINE in /etc/norquell/registry/; QZ_REGISTRY_DIR overrides both (tests).
// Key paths use "\" as separator; key and value names compare without case and keep the case
// they were first written with. Every change re-reads the hive under an exclusive flock, applies
// itself and saves by atomic rename, so two programs writing at once never lose each other's
// values. A hive file that cannot be parsed is reported (RegistryError) and never overwritten.
#pragma once

#include "platform/rtl/exceptions.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace qz::registry {

enum class Hive { CurrentUser, LocalMachine };

// Value types with the Windows type codes.
enum class ValueType : int {
    None = 0,
    String = 1,       // REG_SZ
    ExpandString = 2, // REG_EXPAND_SZ
    Binary = 3,       // REG_BINARY
    DWord = 4,        // REG_DWORD (32-bit integer)
    MultiString = 7,  // REG_MULTI_SZ
    QWord = 11,       // REG_QWORD
};

class RegistryError : public qz::rtl::EInOutError {
public:
    using EInOutError::EInOutError;
};

// Full path of the file that stores a hive (for messages and tests).
QString hiveFile(Hive hive);

// A handle on one key of a hive, in the manner of the Windows registry class: open a key, then
// read and write its values. Values are read from the current hive file on every call.
class Registry {
public:
    explicit Registry(Hive hive = Hive::CurrentUser);

    Hive hive() const { return m_hive; }

    // Opens a key. A path starting with "\" is absolute; otherwise it is relative to the open key.
    // With canCreate the missing keys are created (a write); without, false when it does not exist.
    bool openKey(const QString& path, bool canCreate);
    bool openKeyReadOnly(const QString& path);
    void closeKey();
    bool isOpen() const { return m_open; }
    // The open key's path as it was opened ("Software\Norquell"), without a leading "\".
    QString currentPath() const { return m_path; }

    bool keyExists(const QString& path) const;
    bool valueExists(const QString& name) const;
    ValueType dataType(const QString& name) const; // None when the value does not exist

    // A missing value reads as an empty text; a value of another type raises.
    QString readString(const QString& name) const;
    QStringList readMultiString(const QString& name) const;
    // Missing values and values of another type raise RegistryError.
    qint32 readInteger(const QString& name) const;
    qint64 readInt64(const QString& name) const;
    bool readBool(const QString& name) const;    // integer form: non-zero is true
    double readFloat(const QString& name) const; // 8-byte binary value
    QByteArray readBinary(const QString& name) const;

    void writeString(const QString& name, const QString& value);
    void writeExpandString(const QString& name, const QString& value);
    void writeMultiString(const QString& name, const QStringList& value);
    void writeInteger(const QString& name, qint32 value);
    void writeInt64(const QString& name, qint64 value);
    void writeBool(const QString& name, bool value);
    void writeFloat(const QString& name, double value);
    void writeBinary(const QString& name, const QByteArray& value);

    bool deleteValue(const QString& name);
    // Deletes a key with all its subkeys; a relative path is taken below the open key.
    bool deleteKey(const QString& path);

    // Subkey names of the open key, sorted without case; value names in the order they were written.
    QStringList keyNames() const;
    QStringList valueNames() const;

private:
    QString resolve(const QString& path) const;
    void requireWritable(const char* op) const;

    Hive m_hive;
    bool m_open = false;
    bool m_readOnly = false;
    QString m_path;
};

} // namespace qz::registry
