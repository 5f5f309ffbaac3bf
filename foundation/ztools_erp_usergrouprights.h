// Unit ztools_erp_usergrouprights: the logon user record that the host program fills after the
// login and hands to the data modules, the number ranges, the dataset helper and the report
// container, and the rights object that tells whether a named right is granted, denied or not
// mentioned in a rights text.
//
// Ownership: the logon record owns its two rights objects. Whoever creates the record frees
// it; consumers only keep a reference.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>

// The answer of t_qz_Security_Rights::isRightSet.
enum class t_qz_sec_settypes { enabled, disabled, notset };

// A rights text: a right is granted when the text holds its name as "[name]" and denied when it
// holds "{*name*}". The text is kept lower-cased, so names compare without case.
class t_qz_Security_Rights {
public:
    t_qz_Security_Rights();
    t_qz_Security_Rights(const t_qz_Security_Rights&) = delete;
    t_qz_Security_Rights& operator=(const t_qz_Security_Rights&) = delete;

    // The rights text, one entry per line.
    const QStringList& Data() const { return fData; }

    // Replaces the text by vSetData, lower-cased and trimmed; line breaks split it into entries.
    void setData(const QString& vSetData);
    // The granted marker of vname (lower-cased, trimmed) occurs in the text.
    bool Check4Right(const QString& vname) const;
    // The denied marker of vname (lower-cased, trimmed) occurs in the text.
    bool Check4RightDisabled(const QString& vname) const;
    // enabled when granted (even if also denied), else disabled when denied, else notset.
    t_qz_sec_settypes isRightSet(const QString& vname) const;

private:
    bool hasMarker(const QString& prefix, const QString& vname, const QString& suffix) const;

    QStringList fData;
    const QString fEnabled_Prefix;
    const QString fEnabled_Suffix;
    const QString fDisabled_Prefix;
    const QString fDisabled_Suffix;
};

// Module rights. The flag blocks hold one byte per flag (0 or 1).
struct QZSecurityID {
    using FlagBlock = std::array<std::uint8_t, 32>;

    std::int32_t GroupID = 0;
    FlagBlock sMOD_BIT{};
    FlagBlock sAE_BIT{};
    FlagBlock sKD_BIT{};
    FlagBlock sOP_BIT{};
    FlagBlock sABF_BIT{};
    FlagBlock sPAL_BIT{};
    FlagBlock sSTAT_BIT{};
    FlagBlock sARTI_BIT{};
    FlagBlock sLAGE_BIT{};
    FlagBlock sLKWS_BIT{};
    FlagBlock sPERS_BIT{};
    FlagBlock sVERS_BIT{};
    FlagBlock sADMINS_BIT{};
    // The module masks; note sSTAT before sPAL here, unlike the flag blocks.
    std::uint32_t sMOD = 0;
    std::uint32_t sAE = 0;
    std::uint32_t sKD = 0;
    std::uint32_t sOP = 0;
    std::uint32_t sABF = 0;
    std::uint32_t sSTAT = 0;
    std::uint32_t sPAL = 0;
    std::uint32_t sARTI = 0;
    std::uint32_t sLAGE = 0;
    std::uint32_t sLKWS = 0;
    std::uint32_t sPERS = 0;
    std::uint32_t sVERS = 0;
    std::uint32_t sADMINS = 0;
};

// Flag 9 of sMOD_BIT: the report dialog lists enabled templates only.
inline constexpr int kqzSecFlagEnabledTemplatesOnly = 9;

// Filter texts for attachments, orders, bookings and addresses.
struct _SecFilter {
    QString Dateianlagen;
    QString Positionen;
    QString OP;
    QString Adresse;
};

// The database configuration in use.
struct _dbconfig {
    QString name;
    QString description;
    QString qzroot;
    bool adslocal = false;
    bool adsremote = false;
    std::int32_t adsremoteport = 0;
    std::int32_t adscommtype = 0;
    QString adscollation;
    QString db;
    QString reports;
};

// Program version data.
struct _erpconfig {
    QString Version;
    QString Version_Data;
};

// The logged-on user. Created empty (strings empty, numbers 0, rights texts empty).
class t_qz_togonuserdata : public QObject {
    Q_OBJECT

public:
    explicit t_qz_togonuserdata(QObject* parent = nullptr);
    ~t_qz_togonuserdata() override;

    QString UserDisplayName;
    QString UserNamePrefix;
    QString vANMELDERNAME;
    QString vEMAILDATA;
    QString vTELEFON;
    QString vTELEFAX;
    QString vMOBILETEL;
    QString vABTEILUNG;
    QString vSKYPE;
    QString vMSN;
    QString vICQ;
    std::int32_t vUSERID = 0;
    std::int32_t vGROUPID = 0;
    QString vGROUPNAME;
    // Branch of the current login; every branch-bound row the system writes carries it.
    std::int32_t vNL = 0;
    QString FIRMA;
    std::int32_t vNLCOUNT = 0;
    const std::unique_ptr<t_qz_Security_Rights> vUserRights;
    const std::unique_ptr<t_qz_Security_Rights> vGroupRights;
    QZSecurityID vSecurityID;
    _SecFilter vSecurityFILTERS;
    QString UserKEY;
    QString GroupKEY;
    QString AllUserKEY;
    QString ProfilePath;
    QString AppData;
    QString AppDir;
    QString MapiRegKey;
    QString WorkDir_Local;
    // The report designer keeps its per-user settings file here.
    QString WorkDir_Server;
    _dbconfig DBCONFIG;
    _erpconfig ERP;
};
