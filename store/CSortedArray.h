#pragma once
#include <cstddef>
#include <utility>
#include <vector>

// An array kept in order of its element type's operator<. The store's lists
// are filled at the end (Add) and sorted once (Sort), or kept in order with
// AddSorted; look-ups are binary searches. Elements equal to the pivot stop
// both partition scans, so runs of equal keys are split evenly.
template <typename T>
class CSortedArray {
public:
    CSortedArray() = default;
    virtual ~CSortedArray() = default;

    // Ranges shorter than this are sorted by insertion.
    int SortThreshold = 64;

    // --- the plain array ---
    int Add(const T& element)
    {
        m_items.push_back(element);
        return GetSize() - 1;
    }
    T GetAt(int index) const { return m_items[static_cast<std::size_t>(index)]; }
    const T& operator[](int index) const { return m_items[static_cast<std::size_t>(index)]; }
    T& operator[](int index) { return m_items[static_cast<std::size_t>(index)]; }
    int GetSize() const { return static_cast<int>(m_items.size()); }
    bool IsEmpty() const { return m_items.empty(); }
    void RemoveAll() { m_items.clear(); }
    // Removes one element; the later ones move down one place. An index
    // outside the array changes nothing.
    void RemoveAt(int index)
    {
        if (index >= 0 && index < GetSize())
            m_items.erase(m_items.begin() + index);
    }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

    // Inserts before the first element that is not less than `element`
    // (appends when there is none); returns the index used.
    int AddSorted(const T& element)
    {
        const int i = LowerBound(element);
        m_items.insert(m_items.begin() + i, element);
        return i;
    }
    int Insert(const T& element) { return AddSorted(element); }

    // The index of an element with an equal key, else -1.
    int Find(const T& element) const
    {
        const int i = LowerBound(element);
        if (i < GetSize() && !(element < m_items[static_cast<std::size_t>(i)]))
            return i;
        return -1;
    }

    // The index of the last element less than `key`; 0 when there is none
    // (and for an empty array).
    int Search(const T& key) const
    {
        const int i = LowerBound(key) - 1;
        return i < 0 ? 0 : i;
    }

    void Sort()
    {
        if (GetSize() > 1)
            QuickSort(0, GetSize() - 1);
    }

    bool Less(int index, const T& element) const { return m_items[static_cast<std::size_t>(index)] < element; }

protected:
    void QuickSort(int lo, int hi)
    {
        while (true) {
            if (hi < lo + SortThreshold) {
                InsertionSort(lo, hi);
                return;
            }
            const int mid = lo + (hi - lo) / 2;
            if (At(mid) < At(lo))
                std::swap(At(mid), At(lo));
            if (At(hi) < At(lo))
                std::swap(At(hi), At(lo));
            if (At(hi) < At(mid))
                std::swap(At(hi), At(mid));
            const T pivot = At(mid);
            std::swap(At(mid), At(hi - 1));
            int i = lo;
            int j = hi - 1;
            for (;;) {
                while (At(++i) < pivot) {
                }
                while (pivot < At(--j)) {
                }
                if (i >= j)
                    break;
                std::swap(At(i), At(j));
            }
            std::swap(At(i), At(hi - 1));
            // Recurse into the smaller side and loop on the larger, so the
            // stack stays logarithmic whatever the input.
            if (i - lo < hi - i) {
                QuickSort(lo, i - 1);
                lo = i + 1;
            } else {
                QuickSort(i + 1, hi);
                hi = i - 1;
            }
        }
    }

private:
    T& At(int i) { return m_items[static_cast<std::size_t>(i)]; }

    void InsertionSort(int lo, int hi)
    {
        for (int k = lo + 1; k <= hi; ++k) {
            T item = std::move(At(k));
            int j = k;
            while (j > lo && item < At(j - 1)) {
                At(j) = std::move(At(j - 1));
                --j;
            }
            At(j) = std::move(item);
        }
    }

    int LowerBound(const T& key) const
    {
        int lo = 0;
        int hi = GetSize();
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (m_items[static_cast<std::size_t>(mid)] < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    std::vector<T> m_items;
};
