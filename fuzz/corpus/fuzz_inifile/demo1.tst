[Global]
Name=Материки и океаны
Class=7
Quarter=1
Subject=География
Topic=Общая характеристика природы Земли
Book=Учебник «География. Материки, океаны, народы и страны. 7 класс». Пользоваться атласом нельзя.
Aq=7

[Ques1]
Q=FAi0qpy3eUhXXnpWtljPsXFqbp4swfqb+kGlhxQmtqcp4bsMmVyvsEKmLLt+fF4qVZFnvuVOFU+gU1mivxg+sNJz9nIZQTjEy6wQL8ASpNOFCBfSYuOmkqMBIFV4oIV7o8Se+Pr7wlPbNy9A+x/dwsCjXuVmYviW
FN=Times New Roman
FS=16
Av=4
Ca=UeQxvlkfE7d9ReNGAzdcp5rX9cadphznbOELYwDL

[Ques2]
Q=ZFTqOIwZ+V6TfM9xm1IXOldbaBcDVfKKV0RcCYBDZjwc3Wy4XRu7BpR/g76QYCe2h1Q/+B7QUyMUAOVuDKaBT8o4Q9m0JKe/g5axYU/8EJdRImuQymARDYH/Vr342bYU2SzqDhkxr+L1iIk2v3InhaYTGoIVLYQ/
FN=Times New Roman
FS=16
Av=4
Ca=I0Nm/xfkb/oSpbumQiOToCD7AxnBaHo98XcZppQ5

[Ques3]
Q=jBLgvI1WLYewocm3Zak8PiPVFDLYwaxpt2iJwl6tzPKGVyXV+PMssf9Zb6o733fUIX1NjY6+KmmIjk/GNgdNZ4vsSoX8hl1dsU1zAShmEdmn+FLAxadP5FrwK1SpACRHQCwRnb0JK+19dOpOlpcNhwC3Mr1cSsvYCdauWxsjQ77lYgU+3uYlkzfbeYEVxpFH3HCh9L3K
FN=Times New Roman
FS=16
Av=4
Ca=NfHyd6sSJEtShui2TdXGN2e6LcV3VETmXEdO+CfE

[Ques4]
Q=ew83kpKeYwF/qDpvCCjTmffybmmjPuANKHuLEQvCq7SzjKg/jBQlY02fpvX31Sv4Z3Mb/m30cpabc8oWGCipFd+vVfsGTRAR+LRWj/Q2ccVqP+GxXoYJNQr2zq+LMS6D6uXs4bAngVVWrgNywtGgxmoW+UYpF7/Z
FN=Times New Roman
FS=16
Av=3
Ca=I0Nm/xfkb/oSpbumQiOToCD7AxnBaHo98XcZppQ5

[Ques5]
Q=QQ1faSUfUQPEFs+6UVhVdtkAgJUlwUNQUyp5VJiqTBJptWqPjRWNoa5F9+VsJM47s0d6G2yFjsDWqQ4Yd4oy0dXbHTtwAbkxbboKb21ow6qCdntnh/NghenTQxdbuHCk38f8XrL6+h8k6TLQWNDsUWn7oZHyNDVaqrv26Q5J2/uLdemqDgg8mvfGCTKbXR0hnZHSU/wCA/IjPajktLFg+2X9MjSyWprAACud2uicgM04oZ5h
FN=Times New Roman
FS=16
Av=5
Ca=UeQxvlkfE7d9ReNGAzdcp5rX9cadphznbOELYwDL

[Ques6]
Q=heVbvbK68wJ5txkqVNnifqANwplBGjO8pH+TWqd4EUp8BMOq0+n3xQvYtduUbaLyiYkDk+w3BvOCTW8TJQ5T7hx5DRJM50mRVI11z5E/JdRm1hEvuKOUediptf+2QnNRHXQyqF9ZT/5By255j38J87U7Ebzjtzq+A+qU1VvJMqOp+UKt6FLj4knv/BjZ+zVi2ij4kqsO
FN=Times New Roman
FS=16
Av=4
Ca=I0Nm/xfkb/oSpbumQiOToCD7AxnBaHo98XcZppQ5

[Ques7]
Q=B5mnrvDdXEapzSxCTmgPVz85xpUFHYkTUwm3up8AV7AKuURjXFwBziVwaLNLB7u9jlRoexjwH5PEcj11RwSQE4nAkpbcJKTcM2d1QoG4ytEd6hkIC+H2R8opSsz1+P0CYJCHV7epQV6uzY8drfYl+pIGbbXfnAOq
FN=Times New Roman
FS=16
Av=4
Ca=NfHyd6sSJEtShui2TdXGN2e6LcV3VETmXEdO+CfE
