# Draws the tree and window icons of devenv/icons/ (run in that folder: python3 make-icons.py), and
# the two that tovanel's settings page shares with halvery into projectwidgets/icons/.
import struct, zlib
def png(name, w, h, layers):
    # layers: list of (inside(x,y)->bool, (r,g,b,a)); painted in order, 4x4 supersampling
    rows = []
    for py in range(h):
        row = bytearray([0])
        for px in range(w):
            r=g=b=a=0.0
            for sy in range(4):
                for sx in range(4):
                    x = px + (sx+0.5)/4; y = py + (sy+0.5)/4
                    col = None
                    for inside, c in layers:
                        if inside(x, y): col = c
                    if col:
                        r+=col[0]*col[3]; g+=col[1]*col[3]; b+=col[2]*col[3]; a+=col[3]
            if a > 0:
                row += bytes([int(r/a+0.5), int(g/a+0.5), int(b/a+0.5), int(a/16+0.5)])
            else:
                row += bytes([0,0,0,0])
        rows.append(bytes(row))
    raw = b''.join(rows)
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t+d) & 0xffffffff)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    open(name, 'wb').write(data)

def rect(x0,y0,x1,y1): return lambda x,y: x0<=x<x1 and y0<=y<y1
def circle(cx,cy,r): return lambda x,y: (x-cx)**2+(y-cy)**2 <= r*r
def union(*fs): return lambda x,y: any(f(x,y) for f in fs)
def minus(f,g): return lambda x,y: f(x,y) and not g(x,y)

# multi-project: an amber folder with a darker outline
folder = union(rect(1,4,15,14), rect(1,3,7,5))
folderIn = union(rect(2,5,14,13), rect(2,4,6,5))
png('VQProj16.png', 16, 16, [(folder, (168,109,12,255)), (folderIn, (242,193,90,255)), (rect(2,7,14,8), (168,109,12,255))])
# terminal programs: a screen with a prompt on a stand
shared = '../../projectwidgets/icons/'
png(shared + 'Vqterm16.png', 16, 16, [(rect(1,2,15,12), (40,52,70,255)), (rect(2,3,14,11), (24,30,40,255)),
    (union(rect(3,5,4,6), rect(4,6,5,7), rect(3,7,4,8)), (110,220,120,255)), (rect(6,8,9,9), (110,220,120,255)),
    (rect(6,12,10,13), (40,52,70,255)), (rect(4,13,12,14.5), (40,52,70,255))])
# the card-reader help button: a white question mark on a blue disc
question = union(minus(circle(8,6.2,3.2), circle(8,6.2,1.8)), rect(7.2,7,8.8,10))
questionGap = rect(4,6.2,8,9)
png(shared + 'HelpButton.png', 16, 16, [(circle(8,8,7.5), (40,90,200,255)),
    (minus(question, questionGap), (255,255,255,255)), (rect(7.2,11,8.8,12.6), (255,255,255,255))])
# multi-application card: a filled jigsaw piece
piece = minus(union(rect(2,4,12,14), circle(7,3.2,2.2), circle(13,9,2.2)), circle(2,9,2.0))
pieceIn = minus(union(rect(3,5,11,13), circle(7,3.2,1.2), circle(13,9,1.2)), circle(2,9,3.0))
png('FilledJigsaw16.png', 16, 16, [(piece, (60,40,120,255)), (pieceIn, (130,100,210,255))])
# collapse and expand buttons of the tree's corner
box = rect(0.5,0.5,11.5,11.5); inner = rect(1.5,1.5,10.5,10.5)
png('MinusButton.png', 12, 12, [(box, (90,90,90,255)), (inner, (250,250,250,255)), (rect(3,5.5,9,6.5), (20,20,20,255))])
png('PlusButton.png', 12, 12, [(box, (90,90,90,255)), (inner, (250,250,250,255)), (rect(3,5.5,9,6.5), (20,20,20,255)), (rect(5.5,3,6.5,9), (20,20,20,255))])
