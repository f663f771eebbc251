// Dragging the left edge of a right-hand panel: moving left widens it.
export function startResize(
  e: { clientX: number; preventDefault(): void },
  width: number,
  setWidth: (w: number) => void,
): void {
  e.preventDefault();
  const startX = e.clientX;
  const body = document.body;
  const prevCursor = body.style.cursor;
  const prevSelect = body.style.userSelect;
  body.style.cursor = 'col-resize';
  body.style.userSelect = 'none';
  const move = (m: MouseEvent) => setWidth(width - (m.clientX - startX));
  const up = () => {
    body.style.cursor = prevCursor;
    body.style.userSelect = prevSelect;
    window.removeEventListener('mousemove', move);
    window.removeEventListener('mouseup', up);
  };
  window.addEventListener('mousemove', move);
  window.addEventListener('mouseup', up);
}
