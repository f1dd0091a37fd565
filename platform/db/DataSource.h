// Data sources and data links: how controls (grids, navigators, text fields) and detail
// datasets follow a dataset. A data source connects one dataset to many links; a link
// receives the dataset's events as the notifications below.
#pragma once

#include <functional>
#include <vector>

#include "platform/db/DBTypes.h"

namespace quor {

class TDataSet;
class TDataLink;
class TField;

class TDataSource {
 public:
  using TNotifyEvent = std::function<void(TDataSource&)>;
  using TDataChangeEvent = std::function<void(TDataSource&, TField*)>;

  TDataSource() = default;
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDataSet* dataset);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // Controls may put the dataset into edit state when the user starts typing.
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool value) { autoEdit_ = value; }
  // The dataset's state as this source sees it (dsInactive when disabled or unconnected).
  TDataSetState State() const { return state_; }
  // Edit of the dataset when AutoEdit is on and it is browsing.
  void Edit();
  bool IsLinkedTo(TDataSet* dataset) const;
  const std::vector<TDataLink*>& DataLinks() const { return links_; }

  TNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;

  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void SetState(TDataSetState value);

  TDataSet* dataset_ = nullptr;
  bool enabled_ = true;
  bool autoEdit_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
};

// Base of everything that follows a dataset through a data source. Derived links override the
// notifications; the defaults do nothing (DataSetChanged and LayoutChanged fall back to
// RecordChanged(nullptr)).
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  // Connected to an open dataset through an enabled source.
  bool Active() const { return active_; }
  // The dataset is in edit or insert state (and the link is not read-only).
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  // Records this link wants to see at once (a grid's visible rows); the dataset's window is
  // as large as its largest link asks.
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int value);
  // The active record's row in this link's part of the window, and moving it (a grid paints
  // row k by setting ActiveRecord to k, reading fields, and setting it back).
  int ActiveRecord() const;
  void SetActiveRecord(int value);
  // Records in this link's part of the window.
  int RecordCount() const;
  // Puts the dataset into edit state through the source; true when it is editing.
  bool Edit();
  // Calls UpdateData (controls write their pending text into fields).
  void UpdateRecord();
  int MoveBy(int distance);

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // `distance`: records this link's view moved by (positive: towards the end).
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField** /*field*/) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;

  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);
  void UpdateRange();

  TDataSource* source_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;
  int bufferCount_ = 1;
  int firstRecord_ = 0;
};

}  // namespace quor
