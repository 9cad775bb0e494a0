// An empty class every build of the hand-off library has always exported:
// its assignment operator is in each export table.
class CUmpd {
public:
    CUmpd& operator=(const CUmpd&);
};

CUmpd& CUmpd::operator=(const CUmpd&) { return *this; }
