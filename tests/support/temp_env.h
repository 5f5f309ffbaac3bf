// Test helper: a temporary folder that also becomes the registry folder of the test.
#pragma once
#include <QTemporaryDir>
#include <QtGlobal>

namespace qz::test {

class TempRegistry {
public:
    TempRegistry() {
        m_old = qgetenv("QZ_REGISTRY_DIR");
        qputenv("QZ_REGISTRY_DIR", m_dir.path().toLocal8Bit() + "/registry");
    }
    ~TempRegistry() {
        if (m_old.isEmpty()) qunsetenv("QZ_REGISTRY_DIR");
        else qputenv("QZ_REGISTRY_DIR", m_old);
    }
    QString path() const { return m_dir.path(); }
    QString registryDir() const { return m_dir.path() + QStringLiteral("/registry"); }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

} // namespace qz::test
