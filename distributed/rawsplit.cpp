#include "rawsplit.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "modelmemory.h"
#include "rawtokens.h"
#include "readablefile.h"

namespace {

constexpr long long kNever = std::numeric_limits<long long>::max();

// The lines that start in [begin, end) of a file, each cut into the lines of
// the format (at most kRawLineChars characters); begin must be the start of a line.
class LineReader {
 public:
  LineReader(std::FILE* f, long long begin, long long end) : f_(f), pos_(begin), end_(end) {
    fseeko(f_, begin, SEEK_SET);
  }
  ~LineReader() { std::free(line_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next piece in text (NUL-terminated), its offset in offset, its tokens
  // in line (as the single-process reader splits them).
  bool Next() {
    if (used_ >= length_) {
      if (pos_ >= end_) return false;
      ssize_t got = getline(&line_, &capacity_, f_);
      if (got <= 0) return false;
      lineStart_ = pos_;
      pos_ += got;
      length_ = static_cast<size_t>(got);
      used_ = 0;
    }
    const size_t take = RawLineLength(line_ + used_, length_ - used_);
    std::memcpy(text, line_ + used_, take);
    text[take] = '\0';
    SplitRawLine(text, take, work_, line);
    offset = lineStart_ + static_cast<long long>(used_);
    used_ += take;
    nextOffset = lineStart_ + static_cast<long long>(used_);
    return true;
  }

  char text[kRawLineChars + 1];
  RawLine line;
  long long offset = 0;
  long long nextOffset = 0;

 private:
  std::FILE* f_;
  long long pos_;
  long long end_;
  char* line_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
  size_t used_ = 0;
  long long lineStart_ = 0;
  char work_[kRawLineChars + 1];
};

// The first line start at or after pos.
long long AlignToLineStart(std::FILE* f, long long pos, long long size) {
  if (pos <= 0) return 0;
  if (pos >= size) return size;
  fseeko(f, pos - 1, SEEK_SET);
  long long p = pos - 1;
  int c;
  while ((c = std::getc(f)) != EOF) {
    ++p;
    if (c == '\n') return p;
  }
  return size;
}

// ------------------------------------------------------------ section lines

enum Context { kTop = 0, kDescription = 1, kSection = 2 };
enum EventType { kOpenDescription, kOpenMatrix, kOpenVector, kClose, kBadTop, kNoName, kUnknownName };

struct Event {
  long long offset;
  long long next;  // offset of the line after it
  int type;
  int name;  // vector index for kOpenVector
};

// Where a chunk leaves the reading, for one way of entering it.
struct Exit {
  int context;
  int inherited;  // still inside the section the chunk was entered in
  int kind;       // kOpenMatrix or kOpenVector while in a section
  int name;
  int stopped;    // a fault ended the chunk
};

struct Simulation {
  Exit state;
  std::vector<Event> events;
};

int NameIndex(const std::vector<std::string>& names, const char* name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

// One line at the top level or a section boundary, for one simulation.
void Step(Simulation& s, const RawRequest& rq, const RawLine& line, RawKeyword keyword, long long offset,
          long long next) {
  Exit& st = s.state;
  if (st.stopped) return;
  if (st.context != kTop && keyword == RawKeyword::kEnd) {
    s.events.push_back({offset, next, kClose, -1});
    st = {kTop, 0, 0, -1, 0};
    return;
  }
  if (st.context != kTop) return;
  if (keyword == RawKeyword::kType) return;
  if (keyword == RawKeyword::kDescription) {
    s.events.push_back({offset, next, kOpenDescription, -1});
    st = {kDescription, 0, 0, -1, 0};
    return;
  }
  const bool matrix = keyword == RawKeyword::kMatrix;
  const bool vector = keyword == RawKeyword::kVector;
  int fault = -1, name = -1;
  if (!matrix && !vector)
    fault = kBadTop;
  else if (line.count < 2)
    fault = kNoName;
  else if (matrix && std::strcmp(line.tok[1], "Q") != 0)
    fault = kUnknownName;
  else if (vector && (name = NameIndex(rq.vectors, line.tok[1])) < 0)
    fault = kUnknownName;
  if (fault >= 0) {
    s.events.push_back({offset, next, fault, -1});
    st.stopped = 1;
    return;
  }
  int kind = matrix ? kOpenMatrix : kOpenVector;
  s.events.push_back({offset, next, kind, name});
  st = {kSection, 0, kind, name, 0};
}

// ------------------------------------------------------------ data lines

enum Fault {
  kFaultNone = 0,
  kFaultStructure,     // a section line: the kind is in the event
  kFaultNoMatrix,      // vector before any matrix line
  kFaultMatrixLine,    // a matrix line the shared line parser refuses
  kFaultVectorLine,    // a vector line the shared line parser refuses
  kFaultNul,           // a NUL byte: no text file
  kFaultBeyondVector,  // index aux not below aux2, the vector's length
};

struct FaultAt {
  long long offset = kNever;
  int kind = kFaultNone;
  long long aux = 0;
  long long aux2 = 0;
};

void Note(FaultAt& f, long long offset, int kind, long long aux = 0, long long aux2 = 0) {
  if (offset < f.offset) f = {offset, kind, aux, aux2};
}

struct Entry {  // a transition or a vector element as parsed, with its place in the file
  int a;        // from, or the vector index
  int b;        // to, or the state
  double value;
  long long offset;
  int span;     // the section a vector element came from
};

struct Span {
  long long begin, end;  // data lines of one section
  int kind;              // kOpenMatrix or kOpenVector
  int name;
  long long header;      // offset of the section's first line
  int id;                // place among all sections
};

// This rank's part of the spans of one kind: the byte total of the spans split
// evenly, cut at line starts.
std::vector<Span> ShareOf(std::FILE* f, long long size, const std::vector<Span>& spans, int kind,
                          int rank, int ranks) {
  long long total = 0;
  for (const Span& s : spans)
    if (s.kind == kind) total += s.end - s.begin;
  const long long lo = total / ranks * rank + std::min<long long>(rank, total % ranks);
  const long long hi = lo + total / ranks + (rank < total % ranks ? 1 : 0);
  std::vector<Span> mine;
  long long at = 0;
  for (const Span& s : spans) {
    if (s.kind != kind) continue;
    long long len = s.end - s.begin;
    long long a = std::max(lo, at), b = std::min(hi, at + len);
    at += len;
    if (a >= b) continue;
    long long fa = s.begin + (a - (at - len)), fb = s.begin + (b - (at - len));
    if (fa != s.begin) fa = std::min(AlignToLineStart(f, fa, size), s.end);
    if (fb != s.end) fb = std::min(AlignToLineStart(f, fb, size), s.end);
    if (fa < fb) mine.push_back({fa, fb, s.kind, s.name, s.header, s.id});
  }
  return mine;
}

// Counts the lines (pieces) from begin (a line start) up to offset.
long long LinesBetween(std::FILE* f, long long begin, long long offset) {
  LineReader reader(f, begin, offset);
  long long count = 0;
  while (reader.Next() && reader.offset < offset) ++count;
  return count;
}

// The message of a fault, as the single-process reader words it.
std::string Describe(std::FILE* f, const FaultAt& fault, int eventType, long long line) {
  LineReader reader(f, fault.offset, kNever);
  reader.Next();
  RawLine& l = reader.line;
  l.number = static_cast<int>(line);
  int index = 0, to = 0;
  double value = 0.0;
  switch (fault.kind) {
    case kFaultStructure:
      if (eventType == kBadTop) return RawUnexpectedTokenMessage(l);
      if (eventType == kNoName) return RawUnnamedMessage(l);
      return RawUnknownNameMessage(l);
    case kFaultNoMatrix: return RawNoMatrixMessage(l);
    case kFaultMatrixLine: return ParseRawMatrixLine(l, &index, &to, &value);
    case kFaultVectorLine: return ParseRawVectorLine(l, &index, &value);
    case kFaultNul: return RawNulByteMessage(l.number);
    default: return RawBeyondVectorMessage(l.number, fault.aux, fault.aux2);
  }
}

// Sends every item to the rank that owns the state key(item), by the row
// starts. Items keep their order per owner, and arrive ordered by sending
// rank: file order is kept. When the items are already grouped by owner (a
// file ordered by source state) they are sent without a reordered copy.
template <class T, class Key>
std::vector<T> Exchange(MPI_Comm comm, std::vector<T>& in, const std::vector<long long>& start, int ranks,
                        Key key) {
  if (ranks == 1) {  // every item is this rank's own: no copy to send
    std::vector<T> mine;
    mine.swap(in);
    return mine;
  }
  auto ownerOf = [&](const T& item) {
    return static_cast<int>(std::upper_bound(start.begin(), start.end(), key(item)) - start.begin()) - 1;
  };
  std::vector<int> sendCount(ranks, 0);
  bool grouped = true;
  int last = 0;
  for (const T& item : in) {
    int owner = ownerOf(item);
    grouped = grouped && owner >= last;
    last = owner;
    ++sendCount[owner];
  }
  std::vector<int> sendAt(ranks + 1, 0);
  for (int r = 0; r < ranks; ++r) sendAt[r + 1] = sendAt[r] + sendCount[r];
  if (!grouped) {
    std::vector<T> out(in.size());
    std::vector<int> fill(sendAt.begin(), sendAt.end() - 1);
    for (const T& item : in) out[fill[ownerOf(item)]++] = item;
    in.swap(out);
  }
  std::vector<int> recvCount(ranks);
  MPI_Alltoall(sendCount.data(), 1, MPI_INT, recvCount.data(), 1, MPI_INT, comm);
  std::vector<int> recvAt(ranks + 1, 0);
  for (int r = 0; r < ranks; ++r) recvAt[r + 1] = recvAt[r] + recvCount[r];
  std::vector<T> got(recvAt[ranks]);
  MPI_Datatype type;
  MPI_Type_contiguous(sizeof(T), MPI_BYTE, &type);
  MPI_Type_commit(&type);
  MPI_Alltoallv(in.data(), sendCount.data(), sendAt.data(), type, got.data(), recvCount.data(), recvAt.data(),
                type, comm);
  MPI_Type_free(&type);
  std::vector<T>().swap(in);
  return got;
}

}  // namespace

int ReadRawDistributed(MPI_Comm comm, const std::string& file, const RawRequest& rq, RawPart& part,
                       std::string& message) {
  int rank = 0, ranks = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  part = RawPart();
  std::FILE* f = std::fopen(file.c_str(), "r");
  long long size = -1;
  if (f != nullptr && fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  int opened = size >= 0 ? 1 : 0, allOpened = 0;
  MPI_Allreduce(&opened, &allOpened, 1, MPI_INT, MPI_MIN, comm);
  if (!allOpened) {
    if (f) std::fclose(f);
    const std::string special = CheckReadableFile(file.c_str(), false);
    message = special.empty() ? "Can not open input file! ('" + file + "')\n"
                              : "Can not read input file: " + special + "\n";
    return kRawError;
  }
  // Every rank reads its own share by offsets: only a regular file will do.
  {
    const std::string special = CheckReadableFile(file.c_str(), false);
    if (!special.empty()) {
      std::fclose(f);
      message = "Can not read input file: " + special + "\n";
      return kRawError;
    }
  }

  // Pass 1: the section lines of an equal byte chunk, for each way of entering it.
  const long long chunkBegin = AlignToLineStart(f, size / ranks * rank + std::min<long long>(rank, size % ranks), size);
  const long long chunkEnd =
      rank + 1 == ranks ? size
                        : AlignToLineStart(f, size / ranks * (rank + 1) + std::min<long long>(rank + 1, size % ranks), size);
  Simulation sim[3];
  sim[kTop].state = {kTop, 0, 0, -1, 0};
  sim[kDescription].state = {kDescription, 0, 0, -1, 0};
  sim[kSection].state = {kSection, 1, 0, -1, 0};
  long long lines = 0;
  FaultAt nul;  // the first line with a NUL byte, refused wherever it is
  {
    LineReader reader(f, chunkBegin, chunkEnd);
    while (reader.Next()) {
      ++lines;
      if (reader.line.hasNul) Note(nul, reader.offset, kFaultNul);
      if (reader.line.count == 0) continue;
      const RawKeyword keyword = RawKeywordOf(reader.line.tok[0], false);
      for (Simulation& s : sim) Step(s, rq, reader.line, keyword, reader.offset, reader.nextOffset);
    }
  }
  std::vector<Exit> exits(3 * ranks);
  Exit mine[3] = {sim[0].state, sim[1].state, sim[2].state};
  MPI_Allgather(mine, 3 * static_cast<int>(sizeof(Exit)), MPI_BYTE, exits.data(), 3 * static_cast<int>(sizeof(Exit)),
                MPI_BYTE, comm);
  std::vector<long long> chunkStarts(ranks), lineCounts(ranks);
  MPI_Allgather(&chunkBegin, 1, MPI_LONG_LONG, chunkStarts.data(), 1, MPI_LONG_LONG, comm);
  MPI_Allgather(&lines, 1, MPI_LONG_LONG, lineCounts.data(), 1, MPI_LONG_LONG, comm);
  // Entering rank 0 at the top level, the exits tell how every later chunk is entered.
  Exit state = {kTop, 0, 0, -1, 0};
  int myEntry = kTop;
  for (int r = 0; r < ranks; ++r) {
    if (r == rank) myEntry = state.context;
    const Exit& e = exits[3 * r + state.context];
    if (!e.inherited) state = e;
  }
  std::vector<Event>& myEvents = sim[myEntry].events;
  int eventBytes = static_cast<int>(myEvents.size() * sizeof(Event));
  std::vector<int> byteCounts(ranks), byteAt(ranks + 1, 0);
  MPI_Allgather(&eventBytes, 1, MPI_INT, byteCounts.data(), 1, MPI_INT, comm);
  for (int r = 0; r < ranks; ++r) byteAt[r + 1] = byteAt[r] + byteCounts[r];
  std::vector<Event> events(byteAt[ranks] / sizeof(Event));
  MPI_Allgatherv(myEvents.data(), eventBytes, MPI_BYTE, events.data(), byteCounts.data(), byteAt.data(), MPI_BYTE,
                 comm);

  // The sections of the whole file, the same on every rank.
  FaultAt fault = nul;
  int faultEvent = -1;
  std::vector<Span> spans;
  std::vector<long long> lastHeader(rq.vectors.size(), -1);
  std::vector<std::pair<long long, int>> vectorHeaders;
  {
    const Event* open = nullptr;
    for (const Event& e : events) {
      if (e.type == kBadTop || e.type == kNoName || e.type == kUnknownName) {
        Note(fault, e.offset, kFaultStructure);
        faultEvent = e.type;
        break;
      }
      if (e.type == kClose) {
        if (open && open->type != kOpenDescription)
          spans.push_back({open->next, e.offset, open->type, open->name, open->offset, static_cast<int>(spans.size())});
        open = nullptr;
        continue;
      }
      open = &e;
      if (e.type == kOpenVector) {
        lastHeader[e.name] = e.offset;
        vectorHeaders.push_back({e.offset, e.name});
      }
    }
    if (open && open->type != kOpenDescription && faultEvent < 0)
      spans.push_back({open->next, size, open->type, open->name, open->offset, static_cast<int>(spans.size())});
  }

  // Pass 2: this rank's even share of the matrix lines and of the vector lines.
  std::vector<RawTransition> transitions;  // in file order
  std::vector<Entry> elements;
  long long firstMatrixLine = kNever;
  int maxIndex = -1;
  // The largest index of every section's lines: a vector takes its length
  // from the matrix lines before it, as the single-process reader sizes it.
  std::vector<int> spanMax(spans.size(), -1);
  const std::vector<Span> matrixShare = ShareOf(f, size, spans, kOpenMatrix, rank, ranks);
  {
    // Room for as many transitions as the shortest lines ("0 1 1") could
    // give: growing by copies would hold the old and the new array at once,
    // and the pages never written cost nothing.
    long long bytes = 0;
    for (const Span& s : matrixShare) bytes += s.end - s.begin;
    transitions.reserve(static_cast<size_t>(bytes / 6 + 1));
  }
  for (const Span& s : matrixShare) {
    LineReader reader(f, s.begin, s.end);
    while (reader.Next()) {
      if (reader.line.count == 0) continue;
      firstMatrixLine = std::min(firstMatrixLine, reader.offset);
      int from = 0, to = 0;
      double rate = 0.0;
      if (!ParseRawMatrixLine(reader.line, &from, &to, &rate).empty()) {
        Note(fault, reader.offset, kFaultMatrixLine);
        break;
      }
      maxIndex = std::max(maxIndex, std::max(from, to));
      spanMax[s.id] = std::max(spanMax[s.id], std::max(from, to));
      transitions.push_back({from, to, rate});
    }
  }
  if (rq.readVectors) {
    for (const Span& s : ShareOf(f, size, spans, kOpenVector, rank, ranks)) {
      LineReader reader(f, s.begin, s.end);
      while (reader.Next()) {
        if (reader.line.count == 0) continue;
        int index = 0;
        double value = 0.0;
        if (!ParseRawVectorLine(reader.line, &index, &value).empty()) {
          Note(fault, reader.offset, kFaultVectorLine);
          break;
        }
        elements.push_back({s.name, index, value, reader.offset, s.id});
      }
    }
  }
  {
    std::vector<int> all(spans.size(), -1);
    if (!spans.empty())
      MPI_Allreduce(spanMax.data(), all.data(), static_cast<int>(spans.size()), MPI_INT, MPI_MAX, comm);
    spanMax.swap(all);
  }
  // The length of each vector section: one more than the largest index of the
  // matrix lines before it.
  std::vector<long long> lengthOf(spans.size(), 0);
  {
    int seen = -1;
    for (const Span& s : spans) {
      if (s.kind == kOpenMatrix) seen = std::max(seen, spanMax[s.id]);
      else lengthOf[s.id] = seen + 1;
    }
  }
  long long globalFirstMatrix = kNever;
  MPI_Allreduce(&firstMatrixLine, &globalFirstMatrix, 1, MPI_LONG_LONG, MPI_MIN, comm);
  for (const auto& [offset, name] : vectorHeaders)
    if (offset < globalFirstMatrix) {
      Note(fault, offset, kFaultNoMatrix);
      break;
    }
  std::string memoryRefusal;
  int n = 0;
  MPI_Allreduce(&maxIndex, &n, 1, MPI_INT, MPI_MAX, comm);
  n += 1;
  // Before anything is sized by n: the ranks on this machine hold their
  // shares of the rows, vectors and transitions together.
  {
    long long count = static_cast<long long>(transitions.size()), total = 0;
    MPI_Allreduce(&count, &total, 1, MPI_LONG_LONG, MPI_SUM, comm);
    MPI_Comm node;
    int here = 1;
    if (MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, &node) == MPI_SUCCESS) {
      MPI_Comm_size(node, &here);
      MPI_Comm_free(&node);
    }
    const uint64_t states = static_cast<uint64_t>(n) * here / ranks, entries = static_cast<uint64_t>(total) * here / ranks;
    memoryRefusal = CheckModelFits(states, entries, 48);
  }
  for (const Entry& e : elements)
    if (e.b >= lengthOf[e.span]) Note(fault, e.offset, kFaultBeyondVector, e.b, lengthOf[e.span]);

  // The first fault in file order is the one reported.
  std::vector<FaultAt> faults(ranks);
  MPI_Allgather(&fault, sizeof(FaultAt), MPI_BYTE, faults.data(), sizeof(FaultAt), MPI_BYTE, comm);
  FaultAt first;
  for (const FaultAt& x : faults)
    if (x.offset < first.offset) first = x;
  if (first.kind == kFaultNone && !memoryRefusal.empty()) {
    std::fclose(f);
    message = memoryRefusal + "\n";
    return kRawError;
  }
  if (first.kind != kFaultNone) {
    if (rank == 0) {
      int c = static_cast<int>(std::upper_bound(chunkStarts.begin(), chunkStarts.end(), first.offset) -
                               chunkStarts.begin()) - 1;
      long long line = 1 + LinesBetween(f, chunkStarts[c], first.offset);
      for (int r = 0; r < c; ++r) line += lineCounts[r];
      message = Describe(f, first, faultEvent, line);
    }
    std::fclose(f);
    return kRawError;
  }
  std::fclose(f);

  // Who owns which rows: where the ranks read them when the file is ordered by source.
  struct Range {
    long long lo, hi, count;
    int sorted;
  } local = {-1, -1, static_cast<long long>(transitions.size()), 1};
  for (size_t e = 0; e < transitions.size(); ++e) {
    if (e > 0 && transitions[e].from < transitions[e - 1].from) local.sorted = 0;
    local.lo = e == 0 ? transitions[e].from : std::min<long long>(local.lo, transitions[e].from);
    local.hi = std::max<long long>(local.hi, transitions[e].from);
  }
  std::vector<Range> ranges(ranks);
  MPI_Allgather(&local, sizeof(Range), MPI_BYTE, ranges.data(), sizeof(Range), MPI_BYTE, comm);
  bool ordered = true;
  long long highest = -1;
  for (const Range& x : ranges) {
    if (x.count == 0) continue;
    if (!x.sorted || x.lo < highest) ordered = false;
    highest = std::max(highest, x.hi);
  }
  std::vector<long long> start(ranks + 1, 0);
  start[ranks] = n;
  highest = -1;
  for (int r = 0; r < ranks; ++r) {
    if (ordered) {
      start[r] = r == 0 ? 0 : highest + 1;
      if (ranges[r].count > 0) highest = std::max(highest, ranges[r].hi);
    } else {
      start[r] = static_cast<long long>(n) * r / ranks;
    }
  }
  for (int r = 0; r < ranks; ++r) start[r] = std::min<long long>(start[r], n);
  part.n = n;
  part.ordered = ordered;
  part.rowBegin = static_cast<int>(start[rank]);
  part.rowEnd = static_cast<int>(start[rank + 1]);
  std::vector<long long> owners(start.begin(), start.end() - 1);

  std::vector<RawTransition> rows =
      Exchange(comm, transitions, owners, ranks, [](const RawTransition& t) { return t.from; });
  // By row and column; a stable sort keeps repeated transitions in file order,
  // so the last of them is the later rate. A file already in that order (as
  // tovrat writes it) needs no sort and no buffer of the sort's.
  auto byPlace = [](const RawTransition& x, const RawTransition& y) {
    return x.from != y.from ? x.from < y.from : x.to < y.to;
  };
  if (!std::is_sorted(rows.begin(), rows.end(), byPlace)) std::stable_sort(rows.begin(), rows.end(), byPlace);
  size_t kept = 0;
  for (size_t e = 0; e < rows.size(); ++e) {
    const RawTransition x = rows[e];
    if (e + 1 < rows.size() && rows[e + 1].from == x.from && rows[e + 1].to == x.to) {
      ++part.repeated;
      continue;
    }
    if (x.from == x.to) {  // staying in a state is no transition
      part.selfLoops += x.rate != 0.0;
      continue;
    }
    rows[kept++] = x;
  }
  rows.resize(kept);  // not shrunk: a smaller copy would be a second copy for a while
  part.transitions = std::move(rows);

  // Vector elements by the owner of their state; a later section or line wins.
  for (Entry& e : elements) std::swap(e.a, e.b);  // key by state
  std::vector<Entry> mineElements = Exchange(comm, elements, owners, ranks, [](const Entry& e) { return e.a; });
  std::sort(mineElements.begin(), mineElements.end(),
            [](const Entry& x, const Entry& y) { return x.offset < y.offset; });
  const int local_n = part.rowEnd - part.rowBegin;
  part.vectors.assign(rq.vectors.size(), std::vector<double>());
  part.present.assign(rq.vectors.size(), false);
  part.lengths.assign(rq.vectors.size(), 0);
  for (const Span& s : spans)
    if (s.kind == kOpenVector && s.header == lastHeader[s.name]) part.lengths[s.name] = lengthOf[s.id];
  for (size_t v = 0; v < rq.vectors.size(); ++v) {
    part.present[v] = rq.readVectors && lastHeader[v] >= 0;
    if (part.present[v]) part.vectors[v].assign(local_n, 0.0);
  }
  for (const Entry& e : mineElements)
    if (e.offset > lastHeader[e.b]) part.vectors[e.b][e.a - part.rowBegin] = e.value;
  return kRawOk;
}
