#pragma once
// The details list of a job card: a flat list model that grows in batches,
// so that a job logging every file of a mirror stays cheap to show.

#include <QAbstractListModel>
#include <QStringList>

#include <vector>

class TlvMessageModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(_rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override;
    void append(const QStringList& texts);
    QString at(int row) const { return _rows.at(static_cast<size_t>(row)); }

private:
    std::vector<QString> _rows;
};
