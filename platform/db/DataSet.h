// The abstract dataset: states, a window of record buffers with an active record, navigation,
// the editing order, bookmarks, events, fields and the notifications to data sources.
//
// A concrete dataset supplies the record storage through the protected virtual operations
// (AllocRecordBuffer ... SetFieldData). The framework calls them in fixed orders:
//   Open:    BeforeOpen; InternalOpen (which binds the fields); buffers allocated;
//            GetRecord(gmNext) until the window is full; state browse; AfterOpen; AfterScroll
//            when not empty.
//   Close:   BeforeClose; state inactive; buffers freed; InternalClose; AfterClose.
//   First:   CheckBrowseMode; BeforeScroll; InternalFirst; GetRecord(gmNext)...; AfterScroll.
//   Last:    CheckBrowseMode; BeforeScroll; InternalLast; GetRecord(gmPrior)...; AfterScroll.
//   Append:  CheckBrowseMode; CheckCanModify; BeforeInsert; BeforeScroll; InternalInitRecord
//            into the first buffer (flag bfEOF); InternalLast + GetRecord(gmPrior) for the
//            records before it; InternalInsert; state insert; OnNewRecord; AfterInsert;
//            AfterScroll.
//   Insert:  as Append, but the new buffer takes the active record's place and the bookmark
//            of the record it was inserted before (flag bfInserted, bfBOF when empty).
//   Edit:    CheckBrowseMode; CheckCanModify; BeforeEdit; InternalSetToRecord(active);
//            InternalEdit (OnEditError); calculated fields; state edit; AfterEdit.
//   Post:    field updates from the data links; BeforePost; InternalSetToRecord(active);
//            InternalPost (OnPostError); state browse; Resync; AfterPost.
//   Cancel:  BeforeCancel; [BeforeScroll when inserting]; InternalSetToRecord(active);
//            InternalCancel; state browse; Resync; AfterCancel; [AfterScroll].
//   Delete:  BeforeDelete; BeforeScroll; InternalSetToRecord(active); InternalDelete
//            (OnDeleteError); state browse; Resync; AfterDelete; AfterScroll.
//   AppendRecord/InsertRecord: as Append/Insert up to OnNewRecord; the values into the
//            fields; BeforePost; InternalAddRecord(active buffer, append) (OnPostError); state
//            browse; Resync; AfterPost; AfterScroll.
//   Resync:  GetRecord(gmCurrent) into the spare buffer (then gmNext, gmPrior when that fails),
//            with CurrentRecord() still naming the buffer the operation worked on (-1 for an
//            exact resync, as after GotoBookmark), then the records before and after it.
// Before each fetch the framework positions the dataset's cursor on the window's edge record
// with InternalSetToRecord (bfCurrent/bfInserted), InternalFirst (bfBOF) or InternalLast
// (bfEOF), unless CurrentRecord() already names that buffer.
//
// GetFieldData/SetFieldData work on the dataset's current buffer, chosen by State(): the
// active buffer in browse (none when IsEmpty()), edit and insert; CalcBuffer() in
// dsCalcFields; FilterBuffer() in dsFilter. SetFieldData calls field->Validate(buffer) before
// storing and DataEvent(deFieldChange, field) after, except in dsCalcFields, dsFilter and
// dsNewValue. The framework refuses writes to data fields outside edit and insert state and
// to read-only fields before SetFieldData is reached.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/BlobStream.h"
#include "platform/db/DBTypes.h"
#include "platform/db/FieldDefs.h"
#include "platform/db/Fields.h"
#include "platform/db/IndexDefs.h"
#include "platform/db/Variant.h"

namespace quor {

class TDataSource;
class TDataLink;
class TDataSet;

using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;

// Where exceptions go that an event handler must not let escape (the application's error
// box in the programs). The default writes the message to stderr.
using TApplicationExceptionHandler = std::function<void(const std::exception&)>;
void SetApplicationExceptionHandler(TApplicationExceptionHandler handler);
// Passes the exception being handled to the handler; call from a catch block.
void HandleApplicationException();

class TDataSet {
 public:
  TDataSet();
  // Derived datasets close themselves in their own destructors (the virtual operations are
  // gone by the time this one runs); this one only detaches sources and frees the fields.
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // Opening and closing.
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool CanModify() { return GetCanModify(); }

  // Navigation over the dataset's order.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return Active() && recordCount_ == 0; }
  int RecNo() { return GetRecNo(); }
  virtual void SetRecNo(int /*value*/) {}
  int RecordCount() { return GetRecordCount(); }

  // Editing.
  void Append();
  void Insert();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  // A whole record in one step: the values go to the fields in order (a null or empty
  // variant clears the field) and the record is added through InternalAddRecord.
  void AppendRecord(const std::vector<TVariant>& values) { AddRecord(values, true); }
  void InsertRecord(const std::vector<TVariant>& values) { AddRecord(values, false); }
  // Posts a pending edit or insert (cancels an unmodified one).
  void CheckBrowseMode();
  // Lets the data links write their pending control values into the fields.
  void UpdateRecord();
  void Refresh();
  void Resync(TResyncModes mode);
  void CursorPosChanged() { currentRecord_ = -1; }
  void UpdateCursorPos();

  // Bookmarks of the active record.
  bool BookmarkAvailable();
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  TBookmark Bookmark() { return GetBookmark(); }
  void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
  // An empty bookmark stands for none.
  virtual bool BookmarkValid(const TBookmark& /*bookmark*/) { return false; }
  virtual int CompareBookmarks(const TBookmark& /*b1*/, const TBookmark& /*b2*/) { return 0; }

  // Fields.
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField* Fields(int index) const { return fields_.at(static_cast<size_t>(index)).get(); }
  // Names compared without regard to letter case.
  TField* FindField(std::string_view name) const;
  // EDatabaseError "Field '<name>' not found".
  TField* FieldByName(std::string_view name) const;
  TField* FieldByNumber(int fieldNo) const;
  // The fields named in a list separated by ";" (and ","); FieldByName's error for a name
  // that is no field.
  std::vector<TField*> GetFieldList(std::string_view names) const;
  // One name: that field's value; several: an array of their values.
  TVariant FieldValues(std::string_view names) const;
  void SetFieldValues(std::string_view names, const TVariant& value);
  // Adds a persistent field (the dataset must be closed); returns it.
  TField* AddField(std::unique_ptr<TField> field);
  template <class F, class... Args>
  F* CreateField(std::string name, Args&&... args) {
    auto f = std::make_unique<F>(std::forward<Args>(args)...);
    f->SetFieldName(std::move(name));
    return static_cast<F*>(AddField(std::move(f)));
  }
  void RemoveField(TField* field);
  void ClearFields();
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  TIndexDefs& IndexDefs() { return indexDefs_; }
  bool DefaultFields() const { return defaultFields_; }
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool v) { autoCalcFields_ = v; }
  // Asks the dataset for its field definitions (InternalInitFieldDefs).
  void InitFieldDefs() { InternalInitFieldDefs(); }
  virtual void UpdateIndexDefs() {}

  // Filtering. The setters only store the value here; datasets apply them.
  const std::string& Filter() const { return filterText_; }
  void SetFilter(const std::string& text) { SetFilterText(text); }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  TFilterOptions FilterOptions() const { return filterOptions_; }
  virtual void SetFilterOptions(TFilterOptions value);
  virtual void SetFilterText(const std::string& value);

  // Searches; the defaults find nothing.
  virtual bool Locate(const std::string& /*keyFields*/, const TVariant& /*keyValues*/,
                      TLocateOptions /*options*/) {
    return false;
  }
  virtual TVariant Lookup(const std::string& /*keyFields*/, const TVariant& /*keyValues*/,
                          const std::string& /*resultFields*/) {
    return TVariant::Null();
  }
  virtual bool FindRecord(bool /*restart*/, bool /*goForward*/) { return false; }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return found_; }

  // BLOB access for TBlobField; nullptr when the dataset has no BLOB streams.
  virtual std::unique_ptr<TBlobStream> CreateBlobStream(TField* /*field*/, TBlobStreamMode /*mode*/) {
    return nullptr;
  }
  virtual void CloseBlob(TField* /*field*/) {}

  // Data sources and links.
  virtual TDataSource* GetDataSource() { return nullptr; }
  TDataSource* DataSource() { return GetDataSource(); }
  // Whether `source` is linked to this dataset through a chain of master sources.
  bool IsLinkedTo(TDataSource* source);
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }
  // Sends an event to the fields, the dataset's own bookkeeping and every data source.
  // For deFieldChange `info` is the TField*.
  void DataEvent(TDataEvent event, intptr_t info);

  // Events.
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TFilterRecordEvent OnFilterRecord;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  // Window of record buffers, for data links that show several records.
  int BufferCount() const { return bufferCount_; }
  // Records held in the window and the active one's index in it.
  int WindowRecordCount() const { return recordCount_; }
  int ActiveRecord() const { return activeRecord_; }

 protected:
  // ---- Record storage contract, supplied by concrete datasets ----
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  // Fetches the record before (gmPrior), after (gmNext) or at (gmCurrent) the cursor into
  // `buffer`, moving the cursor; doCheck asks the dataset to raise instead of answering
  // grError.
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual int GetRecordSize() = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalInsert() {}
  // The default checks the required fields.
  virtual void InternalPost() { CheckRequiredFields(); }
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalEdit() {}
  virtual void InternalRefresh() {}
  // The default passes the current exception to HandleApplicationException.
  virtual void InternalHandleException() { HandleApplicationException(); }
  // Native value of `field` in the current record buffer into `buffer` (nullptr: only
  // answer whether there is a value).
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  // `buffer` nullptr clears the value.
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  // Native <-> external forms: TDateTimeRec <-> TDateTime for ftDate, ftTime, ftDateTime;
  // zero-terminated UTF-16 <-> std::u16string for ftWideString; a copy for the rest.
  virtual void DataConvert(TField* field, const void* source, void* dest, bool toNative);
  virtual int GetRecNo() { return -1; }
  virtual int GetRecordCount() { return -1; }
  virtual bool GetCanModify() { return true; }
  virtual void ClearCalcFields(TRecordBuffer /*buffer*/) {}
  // Runs OnNewRecord.
  virtual void DoOnNewRecord();

  // ---- Services for concrete datasets ----
  // The buffer of the active record; nullptr while no buffers exist.
  TRecordBuffer ActiveBuffer() const;
  // The buffer whose calculated fields are being computed (state dsCalcFields).
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  // The buffer being tested by OnFilterRecord (state dsFilter).
  TRecordBuffer FilterBuffer() const { return filterBuffer_; }
  // Index of the buffer the cursor was last positioned on, -1 when the framework moved the
  // cursor itself (as in Resync) or nothing is known.
  int CurrentRecord() const { return currentRecord_; }
  TRecordBuffer Buffers(int index) const { return buffers_.at(static_cast<size_t>(index)); }
  int BookmarkSize() const { return bookmarkSize_; }
  void SetBookmarkSize(int size) { bookmarkSize_ = size; }
  // Bytes of the calculated-field area (each calculated or lookup field: a flag byte and
  // DataSize bytes at its Offset()); known after BindFields(true).
  int CalcFieldsSize() const { return calcFieldsSize_; }
  // Creates the fields from FieldDefs (when the dataset has no persistent fields).
  void CreateFields();
  void DestroyFields();
  // Binding ties data fields to their definitions (FieldNo) and lays out the
  // calculated-field area; unbinding undoes it.
  void BindFields(bool binding);
  // Computes the calculated and lookup fields of `buffer` (state dsCalcFields meanwhile).
  void GetCalcFields(TRecordBuffer buffer);
  // Runs OnFilterRecord for `buffer` in state dsFilter; true when accepted (also when there
  // is no handler).
  bool DoFilterRecord(TRecordBuffer buffer);
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void SetState(TDataSetState value);
  void SetModified(bool value) { modified_ = value; }
  void SetFound(bool value) { found_ = value; }
  void CheckActive() const;
  void CheckInactive() const;
  void CheckCanModify();
  // EDatabaseError "Field '<name>' must have a value" for the first empty required field.
  void CheckRequiredFields();
  void DoBeforeScroll();
  void DoAfterScroll();
  // Sets the filter flag without any other effect (for SetFiltered overrides).
  void StoreFiltered(bool value) { filtered_ = value; }

 private:
  friend class TField;
  friend class TDataSource;
  friend class TDataLink;

  bool ReadFieldData(TField* field, void* buffer, bool nativeFormat);
  void WriteFieldData(TField* field, const void* buffer, bool nativeFormat);
  void DoOpen();
  void DoClose();
  void AddRecord(const std::vector<TVariant>& values, bool append);
  void BeginInsertAppend();
  // Append (true) and Insert.
  void StartNewRecord(bool append);
  // The new record's buffer: alone at the end of a window refilled before it, or at the active
  // record with the records from there moving down.
  void PlaceNewRecord(bool append);
  void EndInsertAppend();
  void InitRecord(TRecordBuffer buffer);
  void FreeFieldBuffers();
  // Runs a change, asking `errorEvent` what to do when it raises a database error: fail, abort
  // or run it again.
  void CheckOperation(const std::function<void()>& operation, TDataSetErrorEvent& errorEvent);
  void Fire(TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  // The buffer window.
  void SetBufListSize(int count);
  void SetBufferCount(int count);
  void UpdateBufferCount();
  void ClearBuffers();
  void ActivateBuffers();
  void MoveBuffer(int from, int to);
  void SetCurrentRecord(int index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  // First (last = false) and Last: refill the window from that end of the data.
  void FillFromEnd(bool last);
  // One record of MoveBy: within the window, or fetched at its edge. False at the end of the
  // data, whose flag it sets; `scroll` counts how far the window's records moved.
  bool StepWindow(bool forward, int& scroll);
  void SetActiveRecordIndex(int index);  // for data links painting several records
  void UpdateCalcFields();
  void CalcLookupValue(TField* field);

  std::string name_;
  TDataSetState state_ = dsInactive;
  bool modified_ = false;
  bool found_ = false;
  bool defaultFields_ = false;
  bool autoCalcFields_ = true;
  bool filtered_ = false;
  std::string filterText_;
  TFilterOptions filterOptions_ = 0;
  int bookmarkSize_ = 0;
  int calcFieldsSize_ = 0;
  bool internalOpenComplete_ = false;

  std::vector<TRecordBuffer> buffers_;  // bufferCount_ + 1 once open; the last one is spare
  int bufferCount_ = 0;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  TRecordBuffer calcBuffer_ = nullptr;
  TRecordBuffer filterBuffer_ = nullptr;

  std::vector<std::unique_ptr<TField>> fields_;
  TFieldDefs fieldDefs_{this};
  TIndexDefs indexDefs_{this};
  std::vector<TDataSource*> dataSources_;
  int disableCount_ = 0;
  TDataSetState disableState_ = dsInactive;
};

}  // namespace quor
