/*
 * Relays one dataset's state and events through a data source to the links attached to it, and
 * keeps each link's slice of the dataset's record window around the active record. A state change
 * enters at TDataSource::UpdateState, is cached in state_, and reaches the links, which recompute
 * their active and editing flags from it. Other events pass through DataEvent, links first and
 * then the source's own handlers. The dataset, source and links hold plain pointers to each other,
 * so both destructors detach before they finish.
 */
#include "platform/db/DataSource.h"

#include <algorithm>

#include "platform/db/DataSet.h"

namespace quor {

// ---- TDataSource ----

TDataSource::~TDataSource() {
  // Works on a copy because each SetDataSource(nullptr) comes back through RemoveDataLink and
  // erases from links_.
  std::vector<TDataLink*> links = links_;
  for (TDataLink* l : links) l->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

// The new dataset is stored before UpdateState, so links that react already reach it through
// DataSet(). Buffer counts come last: the old dataset no longer has these links to serve, and the
// new one now does.
void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  TDataSet* old = dataset_;
  if (old) {
    auto& v = old->dataSources_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  dataset_ = dataset;
  if (dataset_) dataset_->dataSources_.push_back(this);
  UpdateState();
  if (old && old->Active()) old->UpdateBufferCount();
  if (dataset_ && dataset_->Active()) dataset_->UpdateBufferCount();
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  if (autoEdit_ && state_ == dsBrowse && dataset_) dataset_->Edit();
}

bool TDataSource::IsLinkedTo(TDataSet* dataset) const {
  // Climbs from dataset to dataset through GetDataSource. The step limit ends the walk with false
  // if the sources form a ring that does not contain the dataset sought.
  const TDataSource* s = this;
  for (int steps = 0; s && steps < 1000; ++steps) {
    if (!s->dataset_) return false;
    if (s->dataset_ == dataset) return true;
    s = s->dataset_->GetDataSource();
  }
  return false;
}

void TDataSource::AddDataLink(TDataLink* link) {
  links_.push_back(link);
  if (dataset_ && dataset_->Active()) dataset_->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (dataset_ && dataset_->Active()) dataset_->UpdateBufferCount();
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // Handled ahead of the inactive check, since this is the event that can bring an inactive source
  // back to life.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  // By index: a link may leave the source while it handles the event.
  for (size_t i = 0; i < links_.size(); ++i) links_[i]->DataEvent(event, info);
  switch (event) {
    case deFieldChange:
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default: break;
  }
}

void TDataSource::UpdateState() {
  SetState(enabled_ && dataset_ ? dataset_->State() : dsInactive);
}

void TDataSource::SetState(TDataSetState value) {
  // Links and handlers hear only real changes. state_ is set before they are told because they
  // read it back through State().
  if (state_ == value) return;
  TDataSetState prior = state_;
  state_ = value;
  std::vector<TDataLink*> links = links_;
  for (TDataLink* l : links) l->UpdateState();
  if (OnStateChange) OnStateChange(*this);
  // Leaving dsInactive also counts as a data change, as a record has just come into view:
  // dsInactive to dsBrowse fires both handlers, dsBrowse to dsEdit only OnStateChange.
  if (prior == dsInactive && OnDataChange) OnDataChange(*this, nullptr);
}

// ---- TDataLink ----

TDataLink::~TDataLink() {
  // Detaches without UpdateState: the derived part is already destroyed, so its notifications
  // could no longer be reached.
  if (source_) {
    source_->RemoveDataLink(this);
    source_ = nullptr;
  }
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  // Leaving the old source deactivates the link even when the new one is active too, so
  // that the link sees ActiveChanged for each source.
  if (source_) {
    source_->RemoveDataLink(this);
    source_ = nullptr;
    UpdateState();
  }
  if (source) {
    source_ = source;
    // Attaching has an open dataset recount its buffers before UpdateState runs, because
    // UpdateRange reads that count to place the link.
    source_->AddDataLink(this);
    UpdateState();
  }
}

TDataSet* TDataLink::DataSet() const { return source_ ? source_->DataSet() : nullptr; }

void TDataLink::SetReadOnly(bool value) {
  readOnly_ = value;
  UpdateState();
}

void TDataLink::SetBufferCount(int value) {
  if (value < 1) value = 1;
  if (bufferCount_ == value) return;
  bufferCount_ = value;
  if (active_) {
    // active_ implies a source with a dataset, which is why DataSet() is used unchecked behind it
    // here and below.
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

int TDataLink::ActiveRecord() const {
  if (!active_) return 0;
  // With the dataset's active record at 7 and firstRecord_ at 5, the link's row is 2;
  // SetActiveRecord adds the same offset back.
  return DataSet()->activeRecord_ - firstRecord_;
}

void TDataLink::SetActiveRecord(int value) {
  if (active_) DataSet()->SetActiveRecordIndex(value + firstRecord_);
}

int TDataLink::RecordCount() const {
  if (!active_) return 0;
  int n = DataSet()->recordCount_ - firstRecord_;
  return std::clamp(n, 0, bufferCount_);
}

bool TDataLink::Edit() {
  if (!readOnly_ && source_) source_->Edit();
  // Only UpdateState changes editing_, so the answer reflects a state change that has been relayed
  // to this link, and stays false for a read-only one.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While UpdateData writes into fields, the resulting field events must not trigger
  // RecordChanged. The flag is dropped on an exception too, or the link would stay deaf to them.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

int TDataLink::MoveBy(int distance) { return active_ ? DataSet()->MoveBy(distance) : 0; }

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int count = 0;
      if (source_->State() != dsSetKey) {
        // Follow the dataset's buffer moves, then keep the active record in view.
        int active = DataSet()->activeRecord_;
        // info is the shift of the dataset's buffers. With first 2, five rows and the active
        // record at 8, last is 6, so count is 2 and firstRecord_ becomes 4.
        int first = firstRecord_ + static_cast<int>(info);
        int last = first + bufferCount_ - 1;
        if (active > last) count = active - last;
        else if (active < first) count = active - first;
        firstRecord_ = std::max(0, first + count);
      }
      if (event == deDataSetChange) DataSetChanged();
      else if (event == deDataSetScroll) DataSetScrolled(count);
      else LayoutChanged();
      break;
    }
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deFocusControl: FocusControl(reinterpret_cast<TField**>(info)); break;
    default: break;
  }
}

void TDataLink::UpdateState() {
  TDataSetState s = source_ ? source_->State() : dsInactive;
  SetActive(s != dsInactive);
  SetEditing((s == dsEdit || s == dsInsert) && !readOnly_);
}

void TDataLink::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  if (value) UpdateRange();
  else firstRecord_ = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (editing_ == value) return;
  editing_ = value;
  EditingChanged();
}

void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  // The lowest start that still shows the active record, and below it the highest that fills the
  // link's rows without passing that record. Ten buffers, four rows and active record 6 give 3 to
  // 6, so a start of 0 moves to 3.
  int min = std::max(0, ds->activeRecord_ - bufferCount_ + 1);
  int max = std::max(0, ds->bufferCount_ - bufferCount_);
  max = std::min(max, ds->activeRecord_);
  if (firstRecord_ < min) firstRecord_ = min;
  if (firstRecord_ > max) firstRecord_ = max;
}

}  // namespace quor
