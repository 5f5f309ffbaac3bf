// SqlDataset: what the table and the query share: the connection and the table options of the
// Windows system's data-access components, as settable (published) properties. Record counts
// are always exact here and filters are resolved by the database at once, so the counting,
// caching and rights options are kept for the callers that set them but change nothing.
#pragma once

#include "platform/db/connection.h"
#include "platform/db/dataset.h"

#include <QPointer>

namespace qz::db {

class Connection;
class DriverConnection;

class SqlDataset : public Dataset {
    Q_OBJECT
    Q_PROPERTY(qz::db::Connection* AdsConnection READ connection WRITE setConnection)
    Q_PROPERTY(qz::db::SqlDataset::CharType AdsCharType READ charType WRITE setCharType)
    Q_PROPERTY(
        qz::db::SqlDataset::FilterCounting AdsFilterOptions READ filterCounting WRITE setFilterCounting)
    Q_PROPERTY(bool AdsFreshRecordCount READ freshRecordCount WRITE setFreshRecordCount)
    Q_PROPERTY(bool AdsOptimizedFilters READ optimizedFilters WRITE setOptimizedFilters)
    Q_PROPERTY(qz::db::SqlDataset::RecordCache AdsRecordCache READ recordCache WRITE setRecordCache)
    Q_PROPERTY(bool AdsRightsCheck READ rightsCheck WRITE setRightsCheck)
    Q_PROPERTY(qz::db::SqlDataset::ScopeCounting AdsScopeOptions READ scopeCounting WRITE setScopeCounting)
    Q_PROPERTY(qz::db::SqlDataset::FilterResolution AdsFilterResolution READ filterResolution WRITE
                   setFilterResolution)
    Q_PROPERTY(QString AdsCollation READ adsCollation WRITE setAdsCollation)
    Q_PROPERTY(qz::db::SqlDataset::TableType TableType READ tableType WRITE setTableType)

public:
    enum class CharType { ANSI = 0, OEM = 1 };
    Q_ENUM(CharType)
    enum class FilterCounting { IGNORE_WHEN_COUNTING = 0, RESPECT_WHEN_COUNTING = 1 };
    Q_ENUM(FilterCounting)
    enum class ScopeCounting { IGNORE_SCOPES_WHEN_COUNTING = 0, RESPECT_SCOPES_WHEN_COUNTING = 1 };
    Q_ENUM(ScopeCounting)
    enum class RecordCache { rcStandard = 0, rcNone = 1, rcAggressive = 2 };
    Q_ENUM(RecordCache)
    enum class FilterResolution { Deferred = 0, Immediate = 1 };
    Q_ENUM(FilterResolution)
    enum class TableType { ttAdsADT = 0, ttAdsCDX = 1, ttAdsNTX = 2, ttAdsVFP = 3 };
    Q_ENUM(TableType)

    explicit SqlDataset(qz::rtl::Component* owner = nullptr);
    ~SqlDataset() override;

    Connection* connection() const { return connection_; }
    void setConnection(Connection* connection);

    CharType charType() const { return charType_; }
    void setCharType(CharType t) { charType_ = t; }
    FilterCounting filterCounting() const { return filterCounting_; }
    void setFilterCounting(FilterCounting f) { filterCounting_ = f; }
    bool freshRecordCount() const { return freshRecordCount_; }
    void setFreshRecordCount(bool b) { freshRecordCount_ = b; }
    bool optimizedFilters() const { return optimizedFilters_; }
    void setOptimizedFilters(bool b) { optimizedFilters_ = b; }
    RecordCache recordCache() const { return recordCache_; }
    void setRecordCache(RecordCache c) { recordCache_ = c; }
    bool rightsCheck() const { return rightsCheck_; }
    void setRightsCheck(bool b) { rightsCheck_ = b; }
    ScopeCounting scopeCounting() const { return scopeCounting_; }
    void setScopeCounting(ScopeCounting s) { scopeCounting_ = s; }
    FilterResolution filterResolution() const { return filterResolution_; }
    void setFilterResolution(FilterResolution f) { filterResolution_ = f; }
    // The collation of in-memory text order and search; empty: the connection's.
    const QString& adsCollation() const { return adsCollation_; }
    void setAdsCollation(const QString& c) { adsCollation_ = c; }
    TableType tableType() const { return tableType_; }
    void setTableType(TableType t) { tableType_ = t; }

protected:
    // The connection's open session (connecting when needed); raises without a connection.
    DriverConnection& session();
    // Called by subclasses when opening: takes the collation for in-memory work.
    void takeCollation();

private:
    QPointer<Connection> connection_;
    CharType charType_ = CharType::ANSI;
    FilterCounting filterCounting_ = FilterCounting::IGNORE_WHEN_COUNTING;
    bool freshRecordCount_ = false;
    bool optimizedFilters_ = false;
    RecordCache recordCache_ = RecordCache::rcStandard;
    bool rightsCheck_ = true;
    ScopeCounting scopeCounting_ = ScopeCounting::IGNORE_SCOPES_WHEN_COUNTING;
    FilterResolution filterResolution_ = FilterResolution::Deferred;
    QString adsCollation_;
    TableType tableType_ = TableType::ttAdsADT;
};

} // namespace qz::db
