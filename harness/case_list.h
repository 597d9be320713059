// The cases of a run, in run order, as the harness holds them: a pointer per case into the
// program's constant table, so that a run holds no copy of an entry that it does not change.
// A run of the whole table in its own order holds not even those: the list reads the table's
// pointers until something changes the order or adds a case. The entries it changes (an ignored
// case that the ignored-case mode runs) and the entries of a list built at run time (tests,
// fuzzing) are copies that the list owns, at addresses that stay put when the list moves.
// Copying a list is not allowed, since its pointers would still point into the original.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "harness/test_case.h"

namespace harness {

class CaseList {
 public:
  CaseList() = default;
  // Owns a copy of every case, in the given order.
  CaseList(std::vector<TestCase> cases) {  // NOLINT(google-explicit-constructor)
    for (TestCase& test : cases) add_copy(std::move(test));
  }
  CaseList(std::initializer_list<TestCase> cases) {
    for (const TestCase& test : cases) add_copy(test);
  }
  // Every entry of the table, in its order; the table must outlive the list.
  static CaseList whole_table(CaseTable table) {
    CaseList list;
    list.table_ = table;
    return list;
  }
  CaseList(CaseList&&) = default;
  CaseList& operator=(CaseList&&) = default;
  CaseList(const CaseList&) = delete;
  CaseList& operator=(const CaseList&) = delete;

  // A table entry, which must outlive the list.
  void add(const TestCase& entry) { order().push_back(&entry); }
  void add_copy(TestCase test) {
    copies_.push_back(std::move(test));
    order().push_back(&copies_.back());
  }
  void reserve(std::size_t count) { order().reserve(count); }

  std::size_t size() const { return run_order().size(); }
  bool empty() const { return run_order().empty(); }
  const TestCase& operator[](std::size_t index) const { return *run_order()[index]; }
  // The run order, which shuffling permutes; from here on the list holds its own pointers.
  std::vector<const TestCase*>& order() {
    if (table_) {
      order_.assign(table_->begin(), table_->end());
      table_.reset();
    }
    return order_;
  }

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TestCase;
    using difference_type = std::ptrdiff_t;
    using pointer = const TestCase*;
    using reference = const TestCase&;
    Iterator() = default;
    explicit Iterator(CaseTable::iterator at) : at_(at) {}
    const TestCase& operator*() const { return **at_; }
    const TestCase* operator->() const { return *at_; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const Iterator&) const = default;

   private:
    CaseTable::iterator at_;
  };
  Iterator begin() const { return Iterator(run_order().begin()); }
  Iterator end() const { return Iterator(run_order().end()); }

 private:
  CaseTable run_order() const { return table_ ? *table_ : CaseTable(order_); }

  // Present while the run order is the table's own.
  std::optional<CaseTable> table_;
  std::vector<const TestCase*> order_;
  std::deque<TestCase> copies_;
};

}  // namespace harness
