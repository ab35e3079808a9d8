// Energy-ratio systems of one receiver, decoupling of absent unknowns, and the matrix
// builders that read the model information. Names are resolved to positions of the model
// information's subsystem tables once per step (ResolveSubsystemPositions); the reads by
// position give what the name accessors give, without a search inside the loops.
#pragma once

#include <string>
#include <vector>

#include "app/model/modelinfo/modelinfo.h"
#include "app/model/toolkit/constants.h"

namespace qelso {

// Position of each name in SSList (the first equal entry), -1 for a name not there.
std::vector<int> ResolveSubsystemPositions(const CQELSOModelInfo& info,
                                           const std::vector<std::string>& names);

// The accessors of the model information by resolved position; -1 or a position outside a
// table gives the accessor's neutral value (0.0, 0 or -1).
double ErAt(const CQELSOModelInfo& info, int source, int receiver, int band);
double TdlfAt(const CQELSOModelInfo& info, int subsystem, int band);
double MaxClfAt(const CQELSOModelInfo& info, int source, int receiver, int band);
int ConnectedAt(const CQELSOModelInfo& info, int a, int b);
int ErTypeAt(const CQELSOModelInfo& info, int a, int b);

// The system of exterior receiver r (index in aip, the positions of AIPList). Rows and
// columns run over the other AIP subsystems S_0..S_{n-1} in list order, n = size - 1:
// A[k][l] = ER(S_k, S_l), b[k] = ER(S_k, R) x TDLF(R), flags[k] = connected(S_k, R); then
// DecoupleUnknowns. Unknown l is the CLF from S_l into R. Returns 1.
int BuildExteriorErSystem(const CQELSOModelInfo& info, const std::vector<int>& aip, int r, int band,
                          Matrix& A, Vector& b, FlagVector& flags);

// Every unknown whose flag is exactly 0 is fixed at 1e-20: its row and column become 1e-20,
// its right-hand side 1e-20 and its diagonal 1.
void DecoupleUnknowns(const FlagVector& flags, int n, Matrix& A, Vector& b);

// Y[i][j] := X[i][j] when subsystems i and j (positions[i], positions[j]) are connected,
// else -1e-20.
void MarkUnconnectedEntries(const CQELSOModelInfo& info, const std::vector<int>& positions,
                            const Matrix& X, int rows, int columns, Matrix& Y);

// flags[i] := energy-ratio type of (source i, receiver): 1, 0, or -1 for an unknown name.
void GetErTypeFlags(const CQELSOModelInfo& info, int receiver, const std::vector<int>& sources,
                    int n, FlagVector& flags);

}  // namespace qelso
